#include "platform/fcollada/fast_loader/fcd_array_scanner.h"

#include <algorithm>
#include <cstring>

#include "platform/fcollada/fcd_load_context.h"

namespace fcd {

size_t ArrayScanner::Feed(const char* data, size_t size, size_t base, bool final) {
    chunkBase_ = base;
    size_t i = 0;
    while (i < size) {
        if (sink_.Stopped()) return size;
        switch (state_) {
            case State::Search: {
                const void* found = std::memchr(data + i, '<', size - i);
                if (!found) return size;
                const size_t at = static_cast<size_t>(static_cast<const char*>(found) - data);
                static constexpr char kName[] = "<float_array";
                constexpr size_t kNameLength = sizeof kName - 1;
                if (size - at <= kNameLength) {
                    if (!final) return at;
                    i = at + 1;
                    break;
                }
                const char after = data[at + kNameLength];
                if (std::memcmp(data + at, kName, kNameLength) == 0 &&
                    (IsSpace(after) || after == '>' || after == '/')) {
                    state_ = State::Tag;
                    tag_.clear();
                    quote_ = 0;
                    lastInTag_ = 0;
                    i = at + kNameLength;
                } else {
                    i = at + 1;
                }
                break;
            }
            case State::Tag:
                for (; i < size && state_ == State::Tag; ++i) TagChar(data[i], base + i);
                break;
            case State::Text:
                i = Text(data, size, i, final);
                if (state_ == State::Text) return i;  // a token cut by the chunk's end
                break;
            case State::SkipText: {
                const void* found = std::memchr(data + i, '<', size - i);
                if (!found) return size;
                i = static_cast<size_t>(static_cast<const char*>(found) - data);
                state_ = State::Search;
                break;
            }
        }
    }
    return size;
}

size_t ArrayScanner::Settled(size_t consumedTo) const {
    return state_ == State::Text ? std::min(textStart_, consumedTo) : consumedTo;
}

namespace {

// The count attribute of a tag's text, when it is written plainly; 0 otherwise (only a size hint).
size_t DeclaredCount(const std::string& tag) {
    for (size_t at = tag.find("count"); at != std::string::npos; at = tag.find("count", at + 1)) {
        if (at == 0 || !IsSpace(tag[at - 1])) continue;
        size_t p = at + 5;
        while (p < tag.size() && IsSpace(tag[p])) ++p;
        if (p >= tag.size() || tag[p] != '=') continue;
        ++p;
        while (p < tag.size() && IsSpace(tag[p])) ++p;
        if (p >= tag.size() || (tag[p] != '"' && tag[p] != '\'')) continue;
        const size_t end = tag.find(tag[p], p + 1);
        if (end == std::string::npos) return 0;
        uint64_t value = 0;
        if (!ReadPlainCount(std::string_view(tag).substr(p + 1, end - p - 1), value)) return 0;
        return static_cast<size_t>(std::min<uint64_t>(value, SIZE_MAX));
    }
    return 0;
}

}  // namespace

void ArrayScanner::TagChar(char c, size_t offset) {
    if (tag_.size() < 1024) tag_ += c;
    if (quote_ != 0) {
        if (c == quote_) quote_ = 0;
        return;
    }
    if (c == '"' || c == '\'') {
        quote_ = c;
    } else if (c == '>') {
        if (lastInTag_ == '/') {
            state_ = State::Search;
            return;
        }
        textStart_ = offset + 1;
        BeginText();
    } else if (!IsSpace(c)) {
        lastInTag_ = c;
    }
}

void ArrayScanner::BeginText() {
    size_t firstCheck = ScanSink::kReadOn;
    if (!sink_.BeginArray(textStart_ - skip_, firstCheck)) {
        state_ = State::SkipText;
        return;
    }
    state_ = State::Text;
    folding_ = {};
    stopAt_ = ScanSink::kReadOn;
    nextCheck_ = std::min(firstCheck, kCheckEvery);
    numbers_ = {};
    // The declared count sizes the list, bounded by what the rest of the file can hold.
    const size_t bound = (fileSize_ > textStart_ ? fileSize_ - textStart_ : 0) / 2 + 1;
    large_buffers::ReserveIn(arena_, numbers_, std::min(DeclaredCount(tag_), bound), false);
}

size_t ArrayScanner::Text(const char* data, size_t size, size_t i, bool final) {
    // The list's length is counted here: reading it back from the list every number waited on the
    // store that had just moved its end.
    size_t count = numbers_.size();
    while (i < size) {
        const char c = data[i];
        folding_.See(c);
        if (IsSpace(c)) {
            ++i;
            continue;
        }
        if (c == '<') {
            // The parser ends the text here.
            ScannedArray whole;
            whole.length = folding_.ParsedLength(chunkBase_ + i - textStart_);
            whole.numbers = std::move(numbers_);
            sink_.Publish(textStart_ - skip_, std::move(whole));
            numbers_ = {};
            state_ = State::Search;
            sink_.EndArray();
            return i;
        }
        if (count == nextCheck_ || sink_.CheckWanted()) {
            if (sink_.Stopped()) return size;
            if (count == nextCheck_) nextCheck_ += kCheckEvery;
            if (const size_t stop = sink_.Check(count, TextPosition(i)); stop != ScanSink::kReadOn) stopAt_ = stop;
            // The declared count is not known to be true: the storage is brought in a little ahead of
            // the numbers read, never further.
            const size_t ahead = std::min<size_t>(numbers_.capacity() - numbers_.size(), 16384);
            large_buffers::PopulatePages(numbers_.data() + numbers_.size(), ahead * sizeof(float));
        }
        // The sink reads the rest of this array from a position on; the numbers before it are its head.
        if (stopAt_ != ScanSink::kReadOn && TextPosition(i) >= stopAt_) {
            ScannedArray head;
            head.numbers = std::move(numbers_);
            head.headEnd = stopAt_;
            sink_.Publish(textStart_ - skip_, std::move(head));
            numbers_ = {};
            state_ = State::SkipText;
            sink_.EndArray();
            return i;
        }
        // Most numbers are plain decimals, read in one pass; the byte after the chunk stops the reading,
        // and a number it cuts is read again from the next chunk.
        float value = 0.0f;
        if (const char* next = ParseCommonFloat(data + i, value);
            next != nullptr && next < data + size && (IsSpace(*next) || *next == '<')) {
            numbers_.push_back(value);
            ++count;
            i = static_cast<size_t>(next - data);
            continue;
        }
        size_t end = i;
        while (end < size && IsNumberChar(data[end])) ++end;
        if (end == size) {
            if (final) GiveUp();
            return final ? size : i;
        }
        if ((!IsSpace(data[end]) && data[end] != '<') || !ParseFloatToken(data + i, data + end, value)) {
            GiveUp();
            return end;
        }
        numbers_.push_back(value);
        ++count;
        i = end;
    }
    return i;
}

// The loader reads this array's text itself (and reports what is wrong with it).
void ArrayScanner::GiveUp() {
    large_buffers::FreeStorage(numbers_);
    state_ = State::SkipText;
    sink_.EndArray();
}

}  // namespace fcd
