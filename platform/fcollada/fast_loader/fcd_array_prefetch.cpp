// The hand-over of float arrays between the second thread, which scans the file, and the loading thread.

#include "platform/fcollada/fast_loader/fcd_array_prefetch.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "platform/fcollada/fast_loader/fcd_regular_file.h"
#include "platform/fcollada/fast_loader/fcd_text_rules.h"
#include "platform/fcollada/fcd_archive.h"
#include "platform/fcollada/fcd_load_context.h"

namespace fcd {

namespace {

constexpr size_t kChunk = size_t{256} << 10;

// The lines of the file read again on the loading thread, for when the second thread stopped before
// the file's end (out of memory, say): the reports still name their lines.
bool ReadLineStarts(const std::string& path, LineTable& out) {
    RegularFile file(path);
    if (!file.IsOpen()) return false;
    std::vector<char> chunk(kChunk);
    LineTable lines;
    size_t base = 0;  // file offset of the chunk
    size_t skip = 0;
    for (;;) {
        const long long got = file.Read(chunk.data(), chunk.size());
        if (got < 0) return false;
        if (got == 0) break;
        const size_t size = static_cast<size_t>(got);
        if (base == 0) skip = ByteOrderMarkLength(chunk.data(), size);
        AddLineStarts(chunk.data(), size, base - skip, lines);
        base += size;
    }
    out = std::move(lines);
    return true;
}

}  // namespace

void ArrayPrefetch::Start(const std::string& path, size_t fileSize, PrefetchHooks* hooks) {
    if (thread_.Joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = false;
        checkWanted_ = false;
        found_ = {};
        sharing_ = {};
    }
    path_ = path;
    fileSize_ = fileSize;
    hooks_ = hooks;
    arraysRead_ = 0;
    pauseAt_ = kNone;
    // Every number takes two bytes of text at least.
    if (fileSize <= SIZE_MAX / 4) arena_.Open(2 * fileSize + (size_t{1} << 20));
    if (!thread_.Start([this] { Run(); })) {
        std::lock_guard<std::mutex> lock(mutex_);
        found_.finished = true;
    }
}

void ArrayPrefetch::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        UpdateCheckWanted();
    }
    progressed_.notify_all();
    thread_.Join();
    std::lock_guard<std::mutex> lock(mutex_);
    found_.arrays.clear();
    found_.finished = true;
    arena_.Close();
}

void ArrayPrefetch::UpdateCheckWanted() { checkWanted_ = stopped_ || sharing_.splitAsked; }

bool ArrayPrefetch::Take(size_t offset, size_t length, large_buffers::Vector<float>& out) {
    std::unique_lock<std::mutex> lock(mutex_);
    EndSharing();
    if (!thread_.Joinable() && found_.arrays.empty()) return false;
    progressed_.wait(lock, [&] {
        return found_.finished || found_.scanned > offset || offset >= sharing_.claimedFrom ||
               found_.arrays.count(offset) != 0;
    });
    const auto found = found_.arrays.find(offset);
    if (found == found_.arrays.end()) return false;
    const bool same = found->second.length == length && found->second.headEnd == ScannedArray::kWhole;
    if (same) {
        out = std::move(found->second.numbers);
        if (hooks_ != nullptr) ++hooks_->taken;
    }
    found_.arrays.erase(found);
    return same;
}

bool ArrayPrefetch::TakeLines(LineTable& out) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        EndSharing();
        progressed_.wait(lock, [&] { return found_.finished; });
        if (found_.linesComplete) {
            out = std::move(found_.lines);
            found_.linesComplete = false;
            return true;
        }
    }
    return ReadLineStarts(path_, out);
}

bool ArrayPrefetch::BeginArray(size_t offset, size_t& firstCheck) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sharing_.begun = offset;
        // The loading thread may have taken this array (it reads from the end back).
        if (offset >= sharing_.claimedFrom) return false;
        sharing_.current = offset;
        sharing_.position = 0;
    }
    pauseAt_ = hooks_ != nullptr && arraysRead_++ == hooks_->pauseArray ? hooks_->pauseNumbers : kNone;
    firstCheck = pauseAt_;
    return true;
}

void ArrayPrefetch::EndArray() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sharing_.current = kNone;
        if (sharing_.splitAsked) {
            sharing_.splitAsked = false;
            sharing_.splitAt = kNone;
            sharing_.splitAnswered = true;
            UpdateCheckWanted();
        }
    }
    progressed_.notify_all();
}

size_t ArrayPrefetch::Check(size_t count, size_t position) {
    size_t stop = kReadOn;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        sharing_.position = position;
        if (count == pauseAt_) {
            pauseAt_ = kNone;
            sharing_.paused = true;
            progressed_.notify_all();
            progressed_.wait(lock, [&] { return sharing_.done || sharing_.splitAsked || stopped_.load(); });
        }
        if (!sharing_.splitAsked) return kReadOn;
        // Asked to stop at a position of the text: refused once the thread is past it.
        sharing_.splitAsked = false;
        if (sharing_.splitAt != kNone && position > sharing_.splitAt) sharing_.splitAt = kNone;
        sharing_.splitAnswered = true;
        UpdateCheckWanted();
        stop = sharing_.splitAt;
    }
    progressed_.notify_all();
    return stop;
}

void ArrayPrefetch::ShareFromEnd(const std::vector<Span>& arrays) {
    if (Running()) Share(arrays);
    std::lock_guard<std::mutex> lock(mutex_);
    EndSharing();
}

void ArrayPrefetch::EndSharing() {
    if (sharing_.done) return;
    sharing_.done = true;
    progressed_.notify_all();
}

void ArrayPrefetch::Share(const std::vector<Span>& arrays) {
    // Below this much text a split saves less than the hand-over costs.
    constexpr size_t kWorthSplitting = size_t{64} << 10;
    if (hooks_ != nullptr && hooks_->pauseArray != PrefetchHooks::kNever) {
        // A test holds the second thread at a chosen place: share once it is there.
        std::unique_lock<std::mutex> lock(mutex_);
        progressed_.wait(lock, [&] { return sharing_.paused || found_.finished; });
    }
    for (size_t k = arrays.size(); k-- > 0;) {
        const Span& array = arrays[k];
        std::unique_lock<std::mutex> lock(mutex_);
        if (found_.finished) return;
        if (sharing_.current == array.offset) {
            // The thread is in this array: it keeps the text before a white-space byte halfway along
            // what is left, this thread reads from there on.
            const size_t at = sharing_.position;
            if (at >= array.length || array.length - at < 2 * kWorthSplitting) return;
            size_t split = at + (array.length - at) / 2;
            while (split < array.length && !IsSpace(array.text[split])) ++split;
            if (split >= array.length) return;
            sharing_.splitAt = split;
            sharing_.splitAnswered = false;
            sharing_.splitAsked = true;
            UpdateCheckWanted();
            progressed_.notify_all();
            progressed_.wait(lock, [&] { return sharing_.splitAnswered || found_.finished; });
            if (!sharing_.splitAnswered || sharing_.splitAt == kNone) return;
            lock.unlock();
            large_buffers::Vector<float> tail;
            large_buffers::ReserveIn(arena_, tail, array.reserve / 2 + 1, true);
            const bool parsed = ParseFloatList(array.text + split, tail);
            lock.lock();
            progressed_.wait(lock, [&] {
                return found_.finished || sharing_.current != array.offset || found_.arrays.count(array.offset);
            });
            const auto found = found_.arrays.find(array.offset);
            // No head: the thread gave the array up. A whole array: its text was not what it seemed.
            if (found == found_.arrays.end() || found->second.headEnd == ScannedArray::kWhole) return;
            if (found->second.headEnd != split || !parsed) {
                found_.arrays.erase(found);
                return;
            }
            large_buffers::Vector<float>& numbers = found->second.numbers;
            if (numbers.capacity() - numbers.size() >= tail.size())
                large_buffers::PopulatePages(numbers.data() + numbers.size(), tail.size() * sizeof(float));
            numbers.insert(numbers.end(), tail.begin(), tail.end());
            found->second.length = array.length;
            found->second.headEnd = ScannedArray::kWhole;
            if (hooks_ != nullptr) ++hooks_->split;
            return;
        }
        // Arrays the thread has come to are its own.
        if (sharing_.begun != kNone && sharing_.begun >= array.offset) return;
        sharing_.claimedFrom = array.offset;
        lock.unlock();
        if (hooks_ != nullptr) ++hooks_->claimed;
        ScannedArray own;
        own.length = array.length;
        large_buffers::ReserveIn(arena_, own.numbers, array.reserve, true);
        if (ParseFloatList(array.text, own.numbers)) Publish(array.offset, std::move(own));
    }
}

void ArrayPrefetch::Publish(size_t offset, ScannedArray array) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        found_.arrays[offset] = std::move(array);
    }
    progressed_.notify_all();
}

void ArrayPrefetch::Progress(size_t scanned) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        found_.scanned = std::max(found_.scanned, scanned);
    }
    progressed_.notify_all();
}

void ArrayPrefetch::Run() {
    bool complete = false;
    LineTable lines;
    try {
        RegularFile file(path_);
        // One byte more than a chunk: a terminator after the bytes read, so no number reads past them.
        const size_t bytes = file.IsOpen() ? kChunk + 1 : 1;
        std::vector<char> storage;
        large_buffers::ReserveFilled(storage, bytes);
        storage.resize(bytes);
        const std::span<char> buffer(storage.data(), storage.size() - 1);
        size_t have = 0;
        size_t base = 0;  // file offset of buffer[0]
        bool atEnd = !file.IsOpen();
        auto readMore = [&] {
            const long long got = file.Read(buffer.data() + have, buffer.size() - have);
            if (got <= 0) atEnd = true;
            if (got > 0) have += static_cast<size_t>(got);
            return got >= 0;
        };
        bool readable = true;
        // The first bytes decide: text the parser reads as it stands (a UTF-8 byte-order mark is
        // dropped) or something else (UTF-16, an archive), which is left alone.
        while (!atEnd && have < 4) readable = readMore() && readable;
        const bool plain =
            file.IsOpen() && !LooksLikeUtf16(buffer.data(), have) && !LooksLikeArchive(buffer.data(), have);
        const size_t skip = ByteOrderMarkLength(buffer.data(), have);
        // Where lines start in the text, for the loader's reports: after each LF of bytes not yet seen.
        size_t seen = 0;
        auto findLines = [&] {
            AddLineStarts(buffer.data() + seen, have - seen, base + seen - skip, lines);
            seen = have;
        };
        ArrayScanner scanner(*this, arena_, skip, file.Size());
        while (plain && !Stopped()) {
            if (!atEnd && have < buffer.size()) {
                readable = readMore() && readable;
                if (!atEnd && have < buffer.size()) continue;
            }
            findLines();
            buffer.data()[have] = 0;
            size_t used = scanner.Feed(buffer.data(), have, base, atEnd);
            // Nothing decided in a full buffer: a token longer than a chunk, given up.
            if (used == 0 && have == buffer.size()) used = scanner.Feed(buffer.data(), have, base, true);
            std::memmove(buffer.data(), buffer.data() + used, have - used);
            have -= used;
            seen -= used;
            base += used;
            Progress(scanner.Settled(base) - std::min(skip, scanner.Settled(base)));
            if (atEnd) {
                complete = readable && !Stopped();
                break;
            }
        }
    } catch (...) {
        // Out of memory or threads: the loader parses whatever was not published.
        complete = false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (complete) found_.lines = std::move(lines);
        found_.linesComplete = complete;
        found_.finished = true;
    }
    progressed_.notify_all();
}

}  // namespace fcd
