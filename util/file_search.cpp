/*
 * Resolves a document's file reference by trying the path as written, then walking folders and
 * comparing names in lower case. Find picks the starting folders and runs SearchFrom over them up
 * to twice; SearchFrom asks Listing for each folder, which reads the disk through ListFolder at
 * most once per folder text. The listings and the count of folders listed last as long as the
 * FileSearch object, so later searches reuse both, while the cut flag starts afresh with each
 * folder search. Walking uses the system's separators, and paths found by walking are turned back
 * to backslashes.
 */
#include "util/file_search.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <utility>

#include "util/file_path.h"
#include "util/win32_compat.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The path with this system's separator; "\" is one only on Windows, but the document library writes it.
std::string NativeSeparators(std::string path) {
#ifndef _WIN32
    std::replace(path.begin(), path.end(), '\\', '/');
#endif
    return path;
}

std::string BackslashSeparators(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

std::string WithTrailingSeparator(std::string folder) {
    if (!folder.empty() && !IsSeparator(folder.back())) folder += fs::path::preferred_separator;
    return folder;
}

// Text ending in a separator gives an empty name, which Find takes as nothing to search for.
std::string LastComponent(const std::string& path) {
    const size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? path : path.substr(at + 1);
}

// The folder holding `folder` (with its trailing separator), or empty at the file system's root.
std::string ParentFolder(const std::string& folder) {
    const fs::path own = fs::path(folder).lexically_normal();
    fs::path trimmed = own;
    // "/a/b/" has an empty last component, so its parent_path is "/a/b", the folder itself;
    // trimming first makes the result "/a/". For "/a/" the parent is the root, and the result is
    // empty.
    if (!trimmed.has_filename()) trimmed = trimmed.parent_path();
    const fs::path parent = trimmed.parent_path();
    if (parent.empty() || parent == trimmed || parent == parent.root_path()) return {};
    return WithTrailingSeparator(parent.string());
}

bool SameFolder(const std::string& a, const std::string& b) {
    // Both sides get a trailing separator because "a/b" and "a/b/" compare unequal as paths. The
    // comparison is on text alone: links are not resolved.
    return fs::path(WithTrailingSeparator(a)).lexically_normal() ==
           fs::path(WithTrailingSeparator(b)).lexically_normal();
}

// Calls found(name, isFolder) for each entry of the folder (not "." and ".."); a link is never a folder
// here, so that the search cannot walk in circles. A folder that cannot be read lists nothing. The
// system's own calls rather than std::filesystem's iterator, whose implementation allocates inside
// noexcept functions: memory running out there would end the host instead of the import.
template <typename Found>
void ListFolder(const std::string& folder, const Found& found) {
#ifdef _WIN32
    WIN32_FIND_DATAA data;
    const HANDLE handle = FindFirstFileA((WithTrailingSeparator(folder) + "*").c_str(), &data);
    if (handle == INVALID_HANDLE_VALUE) return;
    struct Closer {
        HANDLE handle;
        // Closing in a destructor also covers an exception from the callback, which allocates.
        ~Closer() { FindClose(handle); }
    } closer{handle};
    do {
        const std::string name = data.cFileName;
        if (name == "." || name == "..") continue;
        const bool isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                              (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
        found(name, isFolder);
    } while (FindNextFileA(handle, &data));
#else
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) return;
    struct Closer {
        DIR* listing;
        ~Closer() { closedir(listing); }
    } closer{listing};
    const std::string prefix = WithTrailingSeparator(folder);
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat status;
        // lstat describes a link itself where stat would follow it to its folder. An entry whose
        // status cannot be read is still reported, as a non-folder.
        const bool isFolder = lstat((prefix + name).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
        found(name, isFolder);
    }
#endif
}

}  // namespace

const std::vector<FileSearch::Entry>& FileSearch::Listing(const std::string& folder) {
    static const std::vector<Entry> kNone;
    // Looked up before the bound is checked, so folders already listed stay available once the
    // budget is spent.
    if (const auto known = listings_.find(folder); known != listings_.end()) return known->second;
    if (foldersListed_ >= kMaxFolders) {
        cut_ = true;
        return kNone;
    }
    ++foldersListed_;
    std::vector<Entry> entries;
    ListFolder(folder, [&](std::string name, bool isFolder) { entries.push_back({std::move(name), isFolder}); });
    // The system promises no order of entries; sorting makes the choice repeatable, with "A.png"
    // ahead of "a.png".
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    // Map references survive later insertions, so callers may keep this one while other folders
    // are listed.
    return listings_.emplace(folder, std::move(entries)).first->second;
}

std::string FileSearch::SearchFrom(const std::vector<std::string>& starts, const std::string& lowerName) {
    std::deque<std::pair<std::string, int>> pending;
    for (const std::string& start : starts) pending.emplace_back(WithTrailingSeparator(start), 1);
    while (!pending.empty()) {
        // Copied out of the queue, since pop_front destroys the element.
        const auto [folder, depth] = pending.front();
        pending.pop_front();
        const std::vector<Entry>& entries = Listing(folder);
        for (const Entry& entry : entries) {
            if (entry.folder || LowerAscii(entry.name) != lowerName) continue;
            const std::string path = folder + entry.name;
            // A matching name that fails this check does not end the search.
            if (OpenForReadingExists(path.c_str())) return path;
        }
        // Starts have depth 1, so a folder at depth 8, seven levels below its start, is searched
        // for files but its subfolders are not queued.
        if (depth >= kMaxDepth) continue;
        for (const Entry& entry : entries) {
            if (entry.folder) pending.emplace_back(WithTrailingSeparator(folder + entry.name), depth + 1);
        }
    }
    return {};
}

FoundFile FileSearch::Find(const std::string& writtenPath, const std::string& documentFolder,
                           const std::string& boundFolder) {
    FoundFile found;
    if (OpenForReadingExists(writtenPath.c_str())) {
        found.path = writtenPath;
        found.where = FoundWhere::AtItsPath;
        return found;
    }
    found.name = LastComponent(writtenPath);
    if (found.name.empty() || documentFolder.empty()) return found;
    const std::string lowerName = LowerAscii(found.name);
    cut_ = false;

    const std::string below = WithTrailingSeparator(NativeSeparators(documentFolder));
    found.belowFolder = below;
    std::string path = SearchFrom({below}, lowerName);
    if (!path.empty()) {
        found.path = BackslashSeparators(path);
        found.where = FoundWhere::BelowDocument;
        found.searchCut = cut_;
        return found;
    }

    // An empty parent skips the second search, which keeps it from climbing out of the bound
    // folder.
    const std::string parent =
        !boundFolder.empty() && SameFolder(below, NativeSeparators(boundFolder)) ? std::string() : ParentFolder(below);
    if (!parent.empty()) {
        found.besideFolder = parent;
        std::vector<std::string> beside;
        for (const Entry& entry : Listing(parent)) {
            const std::string folder = WithTrailingSeparator(parent + entry.name);
            // The document's folder is left out because the first search covered it. Files
            // directly in the parent are not considered.
            if (entry.folder && !SameFolder(folder, below)) beside.push_back(folder);
        }
        path = SearchFrom(beside, lowerName);
        if (!path.empty()) {
            found.path = BackslashSeparators(path);
            found.where = FoundWhere::BesideDocument;
        }
    }
    // Can be true even with a file found: a folder skipped at the bound might have held a nearer
    // match.
    found.searchCut = cut_;
    return found;
}

std::string ShownPath(std::string path) { return NativeSeparators(std::move(path)); }
