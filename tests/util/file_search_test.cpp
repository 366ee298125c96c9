/*
 * Checks where a search for an image named in a document looks, in what order, and when it gives
 * up. Each test builds a real folder tree on disk, passes the search a written path together with
 * the document's folder, and compares the file and kind of place it reports. A table covers the
 * order of places; two further tests cover a search confined to one folder and one that meets its
 * limit on folders. The tree is deleted when its owner goes out of scope, so it must outlive the
 * search.
 */
#include "util/file_search.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_platform.h"

namespace {

namespace fs = std::filesystem;

// A model folder laid out as simulator models are: model/meshes/box.dae beside model/materials/textures/.
class ModelFolder {
public:
    ModelFolder() : root_(test_platform::MakeTempFolder("file_search_")) {
        fs::create_directories(root_ / "model" / "meshes" / "parts");
        fs::create_directories(root_ / "model" / "materials" / "textures");
    }
    ~ModelFolder() {
        std::error_code error;
        // The overload taking an error code keeps a failed removal from throwing out of the
        // destructor, which would end the test program.
        fs::remove_all(root_, error);
    }
    void Add(const std::string& relative) {
        // Cases name folders the constructor does not make, such as model/zz, and opening a stream
        // creates no folder.
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative) << "image";
    }
    std::string Path(const std::string& relative) const { return (root_ / relative).make_preferred().string(); }
    std::string Meshes() const { return Path("model/meshes/"); }
    // Changes the separators of the temporary root too, so on Linux the whole path differs from
    // the one on disk. Results of a search by name are expected in this form.
    std::string Backslashed(const std::string& relative) const {
        std::string path = Path(relative);
        for (char& c : path) {
            if (c == '/') c = '\\';
        }
        return path;
    }

private:
    fs::path root_;
};

}  // namespace

TEST(FileSearch, FindsTheNameNearTheDocumentNearestFirst) {
    const struct {
        const char* name;
        std::vector<std::string> files;  // relative to the temporary root
        std::string written;             // the path the document writes
        std::string expected;            // relative, or empty for none
        FoundWhere where;
    } cases[] = {
        {"at its path",
         {"model/meshes/parts/wall.png", "model/meshes/wall.png"},
         "parts/wall.png",
         "model/meshes/parts/wall.png",
         FoundWhere::AtItsPath},
        {"another machine's absolute path, the image beside the document",
         {"model/meshes/wall.png"},
         "C:\\Users\\someone\\Documents\\maps\\wall.png",
         "model/meshes/wall.png",
         FoundWhere::BelowDocument},
        {"another letter case",
         {"model/meshes/DUCKCM.TGA"},
         "old/duckCM.tga",
         "model/meshes/DUCKCM.TGA",
         FoundWhere::BelowDocument},
        {"a folder below",
         {"model/meshes/parts/wall.png"},
         "maps/wall.png",
         "model/meshes/parts/wall.png",
         FoundWhere::BelowDocument},
        {"the document's own folder before the folders below it",
         {"model/meshes/parts/wall.png", "model/meshes/Wall.png"},
         "maps/wall.png",
         "model/meshes/Wall.png",
         FoundWhere::BelowDocument},
        {"below before beside",
         {"model/materials/textures/wall.png", "model/meshes/parts/wall.png"},
         "wall.png",
         "model/meshes/parts/wall.png",
         FoundWhere::BelowDocument},
        {"a folder beside the document's",
         {"model/materials/textures/side1.png"},
         "maps/Side1.PNG",
         "model/materials/textures/side1.png",
         FoundWhere::BesideDocument},
        {"nearest beside first",
         {"model/materials/textures/a.png", "model/zz/a.png"},
         "a.png",
         "model/zz/a.png",
         FoundWhere::BesideDocument},
        {"nowhere: not above the model folder",
         {"elsewhere/wall.png", "wall.png"},
         "wall.png",
         "",
         FoundWhere::Nowhere},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tree for each case, so that a file from an earlier row cannot be found by a later
        // one.
        ModelFolder model;
        for (const std::string& file : c.files) model.Add(file);
        const bool absolute = c.written.find(':') != std::string::npos;
        // A colon marks a path with a drive, passed as it stands. Others are put under the
        // document's folder: maps/wall.png becomes model\meshes\maps\wall.png below the root,
        // where no file exists, so only its name can lead to the image.
        const std::string written = absolute ? c.written : model.Backslashed("model/meshes/" + c.written);
        FileSearch search;
        const FoundFile found = search.Find(written, model.Meshes(), "");
        EXPECT_EQ(found.where, c.where);
        if (c.expected.empty()) {
            EXPECT_TRUE(found.path.empty()) << found.path;
            // A search that finds nothing still names the two folders it covered, each with its
            // closing separator.
            EXPECT_EQ(found.belowFolder, model.Meshes());
            EXPECT_EQ(found.besideFolder, model.Path("model/"));
        } else if (c.where == FoundWhere::AtItsPath) {
            EXPECT_EQ(found.path, written);
        } else {
            EXPECT_EQ(found.path, model.Backslashed(c.expected));
        }
        EXPECT_FALSE(found.searchCut);
    }
}

// An unpacked archive is searched inside only: the folders beside it are the system's temporary ones.
TEST(FileSearch, AnArchiveFolderIsNotLeft) {
    ModelFolder model;
    model.Add("model/materials/textures/wall.png");
    FileSearch search;
    // The last argument confines the search to the document's own folder. With it empty, as in the
    // table, an image in model/materials/textures is found.
    const FoundFile found = search.Find(model.Backslashed("model/meshes/wall.png"), model.Meshes(), model.Meshes());
    EXPECT_EQ(found.where, FoundWhere::Nowhere);
    EXPECT_TRUE(found.besideFolder.empty());
    EXPECT_EQ(found.name, "wall.png");
}

TEST(FileSearch, StopsAtItsBoundOnFolders) {
    ModelFolder model;
    // Runs one past the bound: a bound of 3 would give f0 to f3, four folders. The image lies
    // beside the document's folder, so finding nowhere shows that the search ended before reaching
    // it.
    for (size_t i = 0; i <= FileSearch::kMaxFolders; ++i)
        fs::create_directories(model.Path("model/meshes/many/f" + std::to_string(i)));
    model.Add("model/materials/textures/wall.png");
    FileSearch search;
    const FoundFile found = search.Find(model.Backslashed("model/meshes/wall.png"), model.Meshes(), "");
    EXPECT_EQ(found.where, FoundWhere::Nowhere);
    EXPECT_TRUE(found.searchCut);
}
