#pragma once
// Float arrays read on a second core. In a large document most of the time after reading the file goes
// to turning the text of <float_array> elements into numbers. A second thread reads the file on its own
// (in small chunks, so it costs no memory of the file's size) and parses those arrays while the first
// thread reads and parses the XML; the loader then takes each array's numbers instead of parsing its
// text. Only arrays whose text is plain numbers and white space are taken: anything else (entities,
// comments, tokens that are not numbers) is left to the loader, which reads and reports it as before,
// so the numbers and every message come out the same either way.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fcd {

// Arrays handed over by the second thread since the process started (for tests).
size_t ArraysTakenFromPrefetch();

class ArrayPrefetch {
public:
    ArrayPrefetch() = default;
    ArrayPrefetch(const ArrayPrefetch&) = delete;
    ArrayPrefetch& operator=(const ArrayPrefetch&) = delete;
    ~ArrayPrefetch() { Stop(); }

    // Starts reading `path` on a second thread. Nothing happens when the thread cannot be started.
    void Start(const std::string& path);
    // Stops the thread and drops what it found, for a text that is not the file's bytes (an archive,
    // a converted encoding).
    void Stop();
    // The numbers of the array whose text starts at byte `offset` of the text the parser read (the file
    // without a UTF-8 byte-order mark) and is `length` bytes long once parsed. True when `out` now holds
    // them; false when the caller must parse the text itself. Waits for the thread to get there.
    bool Take(size_t offset, size_t length, std::vector<float>& out);
    // Whether the thread is reading the file (started, not stopped); it then also finds where lines start.
    bool Running() const { return thread_.joinable() && !stopping_; }
    // The offsets at which lines of the text start, once the thread has read the whole file; false when
    // it could not (then lines are not known). Waits for the thread to finish.
    bool TakeLineStarts(std::vector<size_t>& out);

private:
    struct Array {
        size_t length = 0;  // of the text as the parser leaves it (a CR LF pair counts once)
        std::vector<float> numbers;
    };
    void Run(const std::string& path);
    void Publish(size_t offset, Array array);
    void Progress(size_t scanned);

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable progressed_;
    std::map<size_t, Array> arrays_;  // by text offset; taken ones removed
    std::vector<size_t> lineStarts_;  // the thread's until it finishes
    bool linesComplete_ = false;
    size_t scanned_ = 0;  // text offset up to which every array has been published
    bool finished_ = false;
    std::atomic<bool> stopping_{false};  // read by the thread between chunks and numbers

    friend class ArrayScanner;
};

}  // namespace fcd
