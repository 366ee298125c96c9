/*
 * Low-level rules for raw document text: recognising an encoding from the first bytes, recording
 * where lines begin, and reading plain decimal counts.
 */
#include "platform/fcollada/fcd_text_rules.h"

#include <charconv>
#include <cstring>

namespace fcd {

size_t ByteOrderMarkLength(const char* bytes, size_t size) {
    return size >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
}

// Positions past the end read as 0, so short input stays in bounds. Without a mark, a zero byte
// beside '<' decides; the byteAt(2) test leaves out '<' followed by three zeros.
bool LooksLikeUtf16(const char* bytes, size_t size) {
    auto byteAt = [&](size_t i) { return i < size ? static_cast<unsigned char>(bytes[i]) : 0u; };
    return (byteAt(0) == 0xFF && byteAt(1) == 0xFE) || (byteAt(0) == 0xFE && byteAt(1) == 0xFF) ||
           (byteAt(0) == '<' && byteAt(1) == 0 && byteAt(2) != 0) || (byteAt(0) == 0 && byteAt(1) == '<');
}

void AddLineStarts(const char* bytes, size_t size, size_t textOffset, LineTable& lines) {
    for (size_t at = 0; at < size;) {
        const void* found = std::memchr(bytes + at, '\n', size - at);
        if (!found) break;
        at = static_cast<size_t>(static_cast<const char*>(found) - bytes) + 1;
        // The start is the byte after the newline: "a\nb" at textOffset 10 adds 12.
        lines.AddLineStart(textOffset + at);
    }
}

bool ReadPlainCount(std::string_view text, uint64_t& out) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    // Signs, empty text and overflow fail here, and so does "12x", although out already holds 12
    // by then.
    const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

}  // namespace fcd
