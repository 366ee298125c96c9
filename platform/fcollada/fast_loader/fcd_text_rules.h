#pragma once
// How the document's text reads, in one place: the loader (over the XML parser) and the second thread
// (over the file's raw bytes) must agree byte for byte on offsets, lengths, lines and tokens, or the
// second thread's numbers would land on the wrong array or a report on the wrong line.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/fcollada/fast_loader/fcd_line_table.h"

namespace fcd {

// White space between tokens of a list, as the XML parser and the list readers see it.
inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The characters a number token of a float list may hold; any other ends the token.
inline bool IsNumberChar(char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
}

// The parser reads the text without a UTF-8 byte-order mark: its offsets start after one (0 or 3).
size_t ByteOrderMarkLength(const char* bytes, size_t size);

// Text the loader converts from UTF-16 before parsing (by its byte-order mark or first character): its
// offsets are not the file's.
bool LooksLikeUtf16(const char* bytes, size_t size);

// A line starts after each LF of `bytes`, whose first byte is at `textOffset` of the text (the offset
// may wrap below zero for the bytes of a byte-order mark, which hold no LF). Runs of one text must be
// added in order.
void AddLineStarts(const char* bytes, size_t size, size_t textOffset, LineTable& lines);

// The parser turns each CR LF into one LF, so a run of raw bytes is shorter once parsed. Fed the raw
// bytes one at a time (a pair may be cut between two runs fed), it tells by how much.
class CrLfFolding {
public:
    void See(char c) {
        if (c == '\n' && lastWasCr_) ++pairs_;
        lastWasCr_ = c == '\r';
    }
    // The parsed length of the `rawLength` bytes seen.
    size_t ParsedLength(size_t rawLength) const { return rawLength - pairs_; }
    size_t Pairs() const { return pairs_; }

private:
    size_t pairs_ = 0;
    bool lastWasCr_ = false;
};

// References to entities that XML does not define ("&bogus;"), which the parser keeps as they are
// written; numeric references and the five XML entities are not counted, nor anything inside comments
// and CDATA sections. `firstOffset` and `firstName` describe the first one when `count` is not zero.
struct UndefinedEntities {
    size_t count = 0;
    size_t firstOffset = 0;
    std::string_view firstName;
};
UndefinedEntities FindUndefinedEntities(const char* bytes, size_t size);

// The value of a count attribute written plainly: decimal digits, white space around them allowed;
// false for anything else (then `out` is unchanged).
bool ReadPlainCount(std::string_view text, uint64_t& out);

}  // namespace fcd
