#pragma once
// Float arrays read on a second core. In a large document most of the time after reading the file goes
// to turning the text of <float_array> elements into numbers. A second thread reads the file on its own
// (in small chunks, so it costs no memory of the file's size) and parses those arrays while the first
// thread reads and parses the XML; the loader then takes each array's numbers instead of parsing its
// text. Only arrays whose text is plain numbers and white space are taken: anything else (entities,
// comments, tokens that are not numbers) is left to the loader, which reads and reports it as before,
// so the numbers and every message come out the same either way.
//
// The reading itself is ArrayScanner's; this is the hand-over between the two threads.

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fcollada/fast_loader/fcd_array_scanner.h"
#include "platform/fcollada/fast_loader/fcd_line_table.h"
#include "util/large_buffers.h"
#include "util/side_thread.h"

namespace fcd {

// What a test hands a load (FCDocument::prefetchHooks) to steer and watch the second thread; product
// loads have none.
struct PrefetchHooks {
    static constexpr size_t kNever = ~size_t{0};
    // The second thread waits after reading `pauseNumbers` numbers of the `pauseArray`-th array it reads
    // (from 0) until the loading thread asks it to split that array or is done sharing, so that every
    // way of sharing can be brought about.
    size_t pauseArray = kNever;
    size_t pauseNumbers = 0;
    // Counted by the loading thread: arrays whose numbers it took from the second thread; arrays it read
    // whole while the second thread read others; arrays the two threads read a part each of.
    size_t taken = 0;
    size_t claimed = 0;
    size_t split = 0;
};

class ArrayPrefetch : private ScanSink {
public:
    ArrayPrefetch() = default;
    ArrayPrefetch(const ArrayPrefetch&) = delete;
    ArrayPrefetch& operator=(const ArrayPrefetch&) = delete;
    ~ArrayPrefetch() { Stop(); }

    // Starts reading `path` (`fileSize` bytes) on a second thread. Nothing happens when the thread cannot
    // be started. `hooks` (may be null) must outlive the prefetch.
    void Start(const std::string& path, size_t fileSize, PrefetchHooks* hooks = nullptr);
    // Stops the thread and drops what it found, for a text that is not the file's bytes (an archive,
    // a converted encoding).
    void Stop();
    // The numbers of the array whose text starts at byte `offset` of the text the parser read (the file
    // without a UTF-8 byte-order mark) and is `length` bytes long once parsed. True when `out` now holds
    // them; false when the caller must parse the text itself. Waits for the thread to get there.
    bool Take(size_t offset, size_t length, large_buffers::Vector<float>& out);
    // An array of the parsed text: its offset, its text (`length` bytes, ending in a zero byte) and how
    // many numbers to make room for.
    struct Span {
        size_t offset = 0;
        const char* text = nullptr;
        size_t length = 0;
        size_t reserve = 0;
    };
    // Called by the loading thread once the XML is parsed, with the document's large arrays in text
    // order: parses, from the last back, the arrays the second thread has not reached, and the second
    // half of the one it is in, so that both threads work until the arrays are done. What it parses is
    // the loader's own reading of the parsed text; an array with anything but numbers is left to the
    // loader. Returns once its share is published.
    void ShareFromEnd(const std::vector<Span>& arrays);

    // Whether the thread is reading the file (started, not stopped); it then also finds where lines start.
    bool Running() const { return thread_.Joinable() && !Stopped(); }
    // Where the lines of the text start: the thread's, once it has read the whole file, or else read
    // again here; false when the file cannot be read (then lines are not known). Waits for the thread
    // to finish.
    bool TakeLines(LineTable& out);

private:
    static constexpr size_t kNone = ~size_t{0};

    void Run();
    void Progress(size_t scanned);
    void Share(const std::vector<Span>& arrays);
    void EndSharing();         // with mutex_ held: the loading thread has moved on
    void UpdateCheckWanted();  // with mutex_ held

    // The scanner's sink, on the second thread.
    bool BeginArray(size_t offset, size_t& firstCheck) override;
    void Publish(size_t offset, ScannedArray array) override;
    void EndArray() override;
    size_t Check(size_t count, size_t position) override;

    // Set by Start before the thread runs, then only read.
    std::string path_;
    size_t fileSize_ = 0;
    PrefetchHooks* hooks_ = nullptr;
    // Where the lists of numbers below a huge page take their storage: the arrays of one document are
    // parsed at about the same time and freed together. Opened by Start, closed by Stop.
    large_buffers::Arena arena_;
    SideThread thread_;

    // The second thread's own: which array it holds at for a test.
    size_t arraysRead_ = 0;
    size_t pauseAt_ = kNone;  // numbers into the current array

    // Everything below is guarded by mutex_; progressed_ tells of each change. The scanner's flags
    // (ScanSink::checkWanted_, stopped_) are changed under it too, so that a waiting thread sees them.
    std::mutex mutex_;
    std::condition_variable progressed_;
    // What the second thread has found.
    struct Found {
        std::map<size_t, ScannedArray> arrays;  // by text offset; taken ones removed
        size_t scanned = 0;                     // text offset up to which every array has been published
        LineTable lines;                        // complete once the thread finished with `linesComplete`
        bool linesComplete = false;
        bool finished = false;
    } found_;
    // Sharing the arrays with the loading thread: arrays from `claimedFrom` on are the loading thread's;
    // `current` is the array the second thread reads, `position` where in its text it was last seen.
    // A split of it at `splitAt` waits for the thread's answer in `splitAnswered` (`splitAt` kNone after a
    // refusal).
    struct Sharing {
        size_t claimedFrom = kNone;
        size_t current = kNone;
        size_t begun = kNone;  // the last array the thread came to, read or not
        size_t position = 0;
        bool splitAsked = false;
        size_t splitAt = kNone;
        bool splitAnswered = false;
        bool done = false;    // the loading thread is done sharing
        bool paused = false;  // the thread waits where a test holds it
    } sharing_;
};

}  // namespace fcd
