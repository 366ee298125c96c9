#pragma once
// The second thread's reading of float arrays: a scanner over a file's raw bytes, fed chunk by chunk,
// that finds <float_array> elements and parses their numbers as the loader would. It knows nothing of
// threads: it tells what it finds to a sink and asks the sink, between numbers, where to stop.

#include <atomic>
#include <cstddef>
#include <string>

#include "platform/fcollada/fast_loader/fcd_text_rules.h"
#include "util/large_buffers.h"

namespace fcd {

// A float array as the scanner read it.
struct ScannedArray {
    static constexpr size_t kWhole = ~size_t{0};
    size_t length = 0;  // of its text as the parser leaves it (a CR LF pair counts once); whole arrays
    large_buffers::Vector<float> numbers;
    size_t headEnd = kWhole;  // a head: only the numbers before this position of its parsed text
};

// What the scanner tells of the arrays it finds. Every call comes from the thread feeding the scanner;
// the two flags may be raised from any other.
class ScanSink {
public:
    static constexpr size_t kReadOn = ~size_t{0};

    // An array's text starts at `offset` of the parsed text (the file without a UTF-8 byte-order mark).
    // False: the scanner skips it. `firstCheck`: after how many of its numbers Check is called first.
    virtual bool BeginArray(size_t offset, size_t& firstCheck) = 0;
    // The numbers of the array at `offset`: all of them, or its head when Check asked to stop.
    virtual void Publish(size_t offset, ScannedArray array) = 0;
    // The scanner leaves the array begun last: read, stopped, or given up (not a plain list of numbers).
    virtual void EndArray() = 0;
    // Before the next number of the array: at `firstCheck`, then every so many numbers, and at once
    // while CheckWanted(). `count` numbers are read; the next starts at `position` of its parsed text.
    // Returns the position from which the scanner stops reading the array (what it read goes to
    // Publish as a head), or kReadOn.
    virtual size_t Check(size_t count, size_t position) = 0;

    bool CheckWanted() const { return checkWanted_.load(std::memory_order_relaxed); }
    // The scanner returns from Feed as soon as it sees this, and takes nothing more.
    bool Stopped() const { return stopped_.load(std::memory_order_relaxed); }

protected:
    ~ScanSink() = default;
    std::atomic<bool> checkWanted_{false};
    std::atomic<bool> stopped_{false};
};

// Finds <float_array> elements in bytes fed to it in order and parses their text. `Feed` consumes what
// it can decide and leaves the rest (a token or a tag name cut by the chunk's end) for the next call.
class ArrayScanner {
public:
    static constexpr size_t kCheckEvery = 4096;

    // `skip`: the bytes of a byte-order mark before the parsed text; `fileSize` bounds what a declared
    // count reserves; the lists take their storage from `arena` while it is open.
    ArrayScanner(ScanSink& sink, const large_buffers::Arena& arena, size_t skip, size_t fileSize)
        : sink_(sink), arena_(arena), skip_(skip), fileSize_(fileSize) {}

    // `data` holds `size` bytes from file offset `base`, and a zero byte after them (so that no number
    // is read past them). `final` when no more bytes will follow them, or when the caller cannot offer
    // more at once (then whatever is cut is given up). Returns how many bytes were consumed.
    size_t Feed(const char* data, size_t size, size_t base, bool final);

    // The file offset before which nothing is pending.
    size_t Settled(size_t consumedTo) const;

private:
    enum class State { Search, Tag, Text, SkipText };

    void TagChar(char c, size_t offset);
    void BeginText();
    size_t Text(const char* data, size_t size, size_t i, bool final);
    void GiveUp();
    // Where the byte at `i` of the chunk is in the array's text as the parser leaves it.
    size_t TextPosition(size_t i) const { return chunkBase_ + i - textStart_ - folding_.Pairs(); }

    ScanSink& sink_;
    const large_buffers::Arena& arena_;
    const size_t skip_;
    const size_t fileSize_;
    size_t chunkBase_ = 0;  // file offset of the chunk being fed
    State state_ = State::Search;
    std::string tag_;
    char quote_ = 0;
    char lastInTag_ = 0;
    size_t textStart_ = ~size_t{0};      // file offset
    CrLfFolding folding_;                // of the current array's text
    size_t stopAt_ = ScanSink::kReadOn;  // text position from which the sink takes the array
    size_t nextCheck_ = 0;               // numbers read when Check is called next
    large_buffers::Vector<float> numbers_;
};

}  // namespace fcd
