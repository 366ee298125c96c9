#pragma once
// Finding a file that a document names by a path of another machine (an artist's absolute path, another
// letter case, a folder that moved): the path as written, then the file's name in any letter case in the
// document's folder and the folders below it, then in the folders beside the document's folder (a model
// folder holding meshes/ and materials/textures/ side by side). The first found wins: the nearest folder,
// and within one folder the first name in byte order.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

enum class FoundWhere { AtItsPath, BelowDocument, BesideDocument, Nowhere };

struct FoundFile {
    // The file found, "\"-separated like the paths the document library gives; empty when none is found.
    std::string path;
    FoundWhere where = FoundWhere::Nowhere;
    std::string name;          // the file name searched for in the folders
    std::string belowFolder;   // the folder searched with the folders below it; empty when not searched
    std::string besideFolder;  // the folder whose other folders were searched; empty when not searched
    bool searchCut = false;    // the search stopped at its bound on folders before it was done
};

// One import's searches: each folder is listed once, and at most kMaxFolders folders in all, kMaxDepth
// levels below where a search starts, so that a document in a large tree costs a bounded amount of work.
// Links to folders are not followed.
class FileSearch {
public:
    static constexpr size_t kMaxFolders = 4096;
    static constexpr int kMaxDepth = 8;

    // `writtenPath`: the document's path resolved against its folder (either separator); `documentFolder`:
    // the document's folder; `boundFolder`: a folder the search never leaves (an unpacked archive's), or
    // empty. Nothing is searched beside a folder at the file system's root or at `boundFolder`.
    FoundFile Find(const std::string& writtenPath, const std::string& documentFolder, const std::string& boundFolder);

private:
    struct Entry {
        std::string name;
        bool folder = false;
    };
    // The folder's entries in byte order of their names; empty once the bound is reached (then `cut_`).
    const std::vector<Entry>& Listing(const std::string& folder);
    // Breadth first from `starts` (each at depth 1 below where the search began): the first file whose
    // name is `lowerName` in lower case.
    std::string SearchFrom(const std::vector<std::string>& starts, const std::string& lowerName);

    std::map<std::string, std::vector<Entry>> listings_;
    size_t foldersListed_ = 0;
    bool cut_ = false;
};

// The path as this system writes it ("\" turned into "/" off Windows), for messages.
std::string ShownPath(std::string path);
