// The text a document is built from: the file (or bytes in memory), an archive's root document, UTF-8.

#include "platform/fcollada/fcd_document_text.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/fcollada/fast_loader/fcd_regular_file.h"
#include "platform/fcollada/fast_loader/fcd_text_rules.h"
#include "platform/fcollada/fcd_archive.h"
#include "platform/fcollada/fcd_external.h"

namespace fcd {

namespace {

bool AllocateText(DocumentText& text, size_t size) {
    if (!text.block.Allocate(size + 1)) return false;
    text.data = text.block.data();
    text.size = size;
    text.data[size] = 0;
    return true;
}

// Only a regular file is read (see RegularFile).
bool ReadFile(const std::string& path, DocumentText& text) {
    RegularFile file(path);
    if (!file.IsOpen() || !AllocateText(text, file.Size())) return false;
    // The whole file is about to be read into it.
    large_buffers::PopulateSmallPages(text.data, text.size, text.block.size());
    size_t done = 0;
    while (done < text.size) {
        const long long got = file.Read(text.data + done, text.size - done);
        if (got < 0) return false;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    text.size = done;
    text.data[done] = 0;
    return true;
}

void AppendUtf8(uint32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string Utf16ToUtf8(const char* bytes, size_t size, size_t start, bool bigEndian) {
    std::string out;
    out.reserve(size / 2);
    auto unit = [&](size_t i) -> uint32_t {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    for (size_t i = start; i + 1 < size; i += 2) {
        uint32_t c = unit(i);
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < size) {
            const uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            } else {
                c = 0xFFFD;
            }
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        AppendUtf8(c, out);
    }
    return out;
}

// Leaves UTF-8 without a byte-order mark in the text, so that parse offsets and line numbers refer to
// it: UTF-16 (with a mark, or recognised from its first character) is converted; `converted` when the
// text is no longer the bytes read (from the mark on).
bool NormalizeEncoding(DocumentText& text, bool& converted) {
    converted = false;
    auto byteAt = [&](size_t i) { return i < text.size ? static_cast<unsigned char>(text.data[i]) : 0u; };
    if (const size_t mark = ByteOrderMarkLength(text.data, text.size)) {
        std::memmove(text.data, text.data + mark, text.size - mark + 1);
        text.size -= mark;
        return true;
    }
    if (!LooksLikeUtf16(text.data, text.size)) return true;
    // UTF-16 opens with a byte-order mark (FF FE or FE FF) or with '<' and a zero byte in either order:
    // big-endian when the first byte is FE or zero.
    const size_t start = byteAt(0) == 0xFF || byteAt(0) == 0xFE ? 2 : 0;
    const bool bigEndian = byteAt(0) == 0xFE || byteAt(0) == 0;
    converted = true;
    const std::string utf8 = Utf16ToUtf8(text.data, text.size, start, bigEndian);
    DocumentText copy;
    if (!AllocateText(copy, utf8.size())) return false;
    std::memcpy(copy.data, utf8.data(), utf8.size());
    text.block = std::move(copy.block);
    text.data = copy.data;
    text.size = copy.size;
    return true;
}

// The bytes read or copied into `text` made the text a document is built from. An archive is
// recognised by its content: the text is then its root document, and the archive's images are found
// beside it in the unpacked folder.
bool OpenText(FCDocument& document, FCDDocumentCache& cache, DocumentText& text) {
    if (LooksLikeArchive(text.data, text.size)) {
        text.asInFile = false;
        std::string root;
        if (!UnpackArchive(text.name, text.data, text.size, document.unpackedFolder, root, text.manifestScene))
            return false;
        if (cache.unpacked) cache.unpacked->folders.push_back(document.unpackedFolder);
        std::error_code error;
        text.name += '/';
        text.name += std::filesystem::relative(root, document.unpackedFolder, error).generic_string();
        text.file = root;
        if (!ReadFile(root, text)) {
            FUAssertion::OnAssertionFailed(text.name + ": cannot open file");
            return false;
        }
    }
    bool converted = false;
    if (!NormalizeEncoding(text, converted)) {
        FUAssertion::OnAssertionFailed(text.name + ": cannot open file");
        return false;
    }
    if (converted) text.asInFile = false;
    return true;
}

}  // namespace

bool ReadDocumentText(const std::string& path, FCDocument& document, FCDDocumentCache& cache, DocumentText& text) {
    text.name = text.file = path;
    if (!ReadFile(path, text)) {
        FUAssertion::OnAssertionFailed(path + ": cannot open file");
        return false;
    }
    return OpenText(document, cache, text);
}

bool CopyDocumentText(const char* bytes, size_t size, const std::string& path, FCDocument& document,
                      FCDDocumentCache& cache, DocumentText& text) {
    text.name = text.file = path;
    if ((bytes == nullptr && size > 0) || !AllocateText(text, size)) {
        FUAssertion::OnAssertionFailed(path + ": cannot open file");
        return false;
    }
    large_buffers::PopulateSmallPages(text.data, text.size, text.block.size());
    if (size > 0) std::memcpy(text.data, bytes, size);
    return OpenText(document, cache, text);
}

}  // namespace fcd
