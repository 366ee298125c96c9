/*
 * Finds byte offsets, line starts, entity references and counts in raw document text, without
 * building a parsed copy. The scans hop from one memchr hit to the next, so long stretches of
 * numbers cost little. The functions keep no state between calls; the line table is the caller's.
 * FindUndefinedEntities is the one with stages: it takes a candidate name at each ampersand, then
 * checks whether a comment or CDATA section covers it.
 */
#include "platform/fcollada/fast_loader/fcd_text_rules.h"

#include <charconv>
#include <cstring>

namespace fcd {

size_t ByteOrderMarkLength(const char* bytes, size_t size) {
    return size >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
}

bool LooksLikeUtf16(const char* bytes, size_t size) {
    auto byteAt = [&](size_t i) { return i < size ? static_cast<unsigned char>(bytes[i]) : 0u; };
    // Bytes past the end read as zero, so the third-byte test keeps a lone '<' from passing as
    // UTF-16.
    return (byteAt(0) == 0xFF && byteAt(1) == 0xFE) || (byteAt(0) == 0xFE && byteAt(1) == 0xFF) ||
           (byteAt(0) == '<' && byteAt(1) == 0 && byteAt(2) != 0) || (byteAt(0) == 0 && byteAt(1) == '<');
}

void AddLineStarts(const char* bytes, size_t size, size_t textOffset, LineTable& lines) {
    for (size_t at = 0; at < size;) {
        const void* found = std::memchr(bytes + at, '\n', size - at);
        if (!found) break;
        at = static_cast<size_t>(static_cast<const char*>(found) - bytes) + 1;
        // `at` is already past the LF: with textOffset 10, an LF at index 2 starts a line at 13.
        lines.AddLineStart(textOffset + at);
    }
}

namespace {

bool IsEntityNameChar(char c) {
    // '#' is not accepted, so a numeric reference yields an empty name.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
           c == '.' || c == '-' || static_cast<unsigned char>(c) >= 0x80;
}

// The name of the entity reference at `at` (just after its '&') when it is one XML does not define; empty
// otherwise. Names are bounded: a longer run is not taken for a reference.
std::string_view UndefinedEntityAt(const char* bytes, size_t size, size_t at) {
    constexpr size_t kLongestName = 64;
    size_t end = at;
    while (end < size && end - at <= kLongestName && IsEntityNameChar(bytes[end])) ++end;
    if (end == at || end >= size || bytes[end] != ';' || end - at > kLongestName) return {};
    const std::string_view name(bytes + at, end - at);
    for (const char* known : {"lt", "gt", "amp", "apos", "quot"}) {
        if (name == known) return {};
    }
    return name;
}

// The end of the comment or CDATA section opening at `open`, or `size` when it does not close.
size_t EndOfSection(std::string_view text, size_t open) {
    const bool comment = text.compare(open, 4, "<!--") == 0;
    // The search starts after the opening marker, so its own characters cannot close it.
    const size_t close = text.find(comment ? "-->" : "]]>", open + (comment ? 4 : 9));
    return close == std::string_view::npos ? text.size() : close + 3;
}

}  // namespace

UndefinedEntities FindUndefinedEntities(const char* bytes, size_t size) {
    UndefinedEntities found;
    const std::string_view text(bytes, size);
    // Comments and CDATA sections are looked for only up to each candidate, and each only once.
    size_t sectionsSeen = 0;
    for (size_t at = 0; at < size;) {
        const void* amp = std::memchr(bytes + at, '&', size - at);
        if (!amp) break;
        const size_t offset = static_cast<size_t>(static_cast<const char*>(amp) - bytes);
        at = offset + 1;
        const std::string_view name = UndefinedEntityAt(bytes, size, at);
        if (name.empty()) continue;
        bool inside = false;
        // Sections opening before `sectionsSeen` are already dealt with, so the scan never goes
        // back.
        while (sectionsSeen < offset) {
            const size_t open = text.find("<!", sectionsSeen);
            if (open == std::string_view::npos || open >= offset) {
                sectionsSeen = offset;
                break;
            }
            // Other markup such as a DOCTYPE is stepped into, since it may hold comments.
            if (text.compare(open, 4, "<!--") != 0 && text.compare(open, 9, "<![CDATA[") != 0) {
                sectionsSeen = open + 2;
                continue;
            }
            sectionsSeen = EndOfSection(text, open);
            // A section from 0 to 12 covers an ampersand at 5, not one at 12.
            if (sectionsSeen > offset) inside = true;
        }
        if (inside) {
            at = sectionsSeen;
            continue;
        }
        if (found.count++ == 0) {
            found.firstOffset = offset;
            // The name is a view into `bytes`, which must outlive the result.
            found.firstName = name;
        }
    }
    return found;
}

bool ReadPlainCount(std::string_view text, uint64_t& out) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
    // Parsing must reach the end: "3.5" stops at the point and is refused, as are empty and
    // overflowing text.
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

}  // namespace fcd
