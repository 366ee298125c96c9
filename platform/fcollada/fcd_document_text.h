#pragma once
// Internal to the COLLADA library: the first of a load's two steps, the text a document is built from,
// read from a file or copied from memory, an archive's root document found, UTF-16 made UTF-8. The
// second step, building the document from the text, is BuildDocument's (fcd_document.cpp).

#include <cstddef>
#include <string>

#include "platform/fcollada/FCollada.h"
#include "util/large_buffers.h"

struct FCDDocumentCache;

namespace fcd {

// UTF-8 without a byte-order mark and with a zero byte after it, in a block of its own that the parser
// then rewrites in place (the document keeps it).
struct DocumentText {
    large_buffers::Block block;
    char* data = nullptr;
    size_t size = 0;
    // What reports call the document: the path given, or "archive.zae/root.dae" for an archive's root
    // document.
    std::string name;
    // The file the text stands for, beside which its references are found: the path given, or an
    // archive's root document where it was unpacked.
    std::string file;
    // The visual scene an archive's manifest names ("scene.dae#main": "main"); empty when none does.
    std::string manifestScene;
    // The bytes of the file given from its start, but for a UTF-8 byte-order mark: what a second thread
    // reading that file finds at each offset. False for an archive's root document or converted UTF-16.
    bool asInFile = true;
};

// The text of the file at `path`: a document, or a .zae archive (recognised by its content) unpacked into
// a private folder (`document.unpackedFolder`, added to `cache.unpacked`) whose root document is read.
// Only a regular file is read. False, after a report naming the file, when it cannot be read or the
// archive is damaged.
bool ReadDocumentText(const std::string& path, FCDocument& document, FCDDocumentCache& cache, DocumentText& text);

// The same from `size` bytes in memory (copied) that stand for the file at `path`, which need not exist.
bool CopyDocumentText(const char* bytes, size_t size, const std::string& path, FCDocument& document,
                      FCDDocumentCache& cache, DocumentText& text);

}  // namespace fcd
