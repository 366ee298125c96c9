#pragma once
// Small inline COLLADA documents written to a temporary file and loaded through the reader.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "reader/collada_scene_reader.h"

namespace scene_test {

// A whole document: the asset (upAxis and meter may be empty to leave them out), the libraries as
// given, and a visual scene "Scene" holding `nodes`.
inline std::string ColladaText(const std::string& libraries, const std::string& nodes,
                               const std::string& upAxis = "Y_UP", const std::string& meter = "1") {
    std::string asset = "<asset>";
    if (!meter.empty()) asset += "<unit name=\"u\" meter=\"" + meter + "\"/>";
    if (!upAxis.empty()) asset += "<up_axis>" + upAxis + "</up_axis>";
    asset += "</asset>";
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">" +
           asset + libraries + "<library_visual_scenes><visual_scene id=\"Scene\" name=\"Scene\">" + nodes +
           "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#Scene\"/></scene></COLLADA>";
}

// Owns a temporary file with the given text; removed again on destruction. The files live in a folder of
// the process's own, so that a search for an image a document names stays among them.
class TempSceneFile {
public:
    explicit TempSceneFile(const std::string& text, const std::string& extension = ".dae") {
        static std::atomic<int> counter{0};
        struct Folder {
            std::filesystem::path path;
            ~Folder() {
                std::error_code ignored;
                std::filesystem::remove_all(path, ignored);
            }
        };
        static const Folder folder{std::filesystem::temp_directory_path() /
                                   ("reader_test_" + std::to_string(::getpid()))};
        std::error_code ignored;
        std::filesystem::create_directories(folder.path, ignored);
        path_ = folder.path / ("scene_" + std::to_string(counter++) + extension);
        std::ofstream(path_, std::ios::binary) << text;
    }
    ~TempSceneFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    TempSceneFile(const TempSceneFile&) = delete;
    TempSceneFile& operator=(const TempSceneFile&) = delete;
    std::string Path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// Loads the text and applies the document's settings the way the importer channel does; through the
// reader's surface or its core alike.
template <class Reader>
bool LoadScene(Reader& reader, const std::string& text, float scaleFactor = 1.0f, int32_t importType = 0) {
    TempSceneFile file(text);
    if (!reader.Load(file.Path().c_str())) return false;
    float unit = 1.0f;
    reader.UnitScale(unit);
    D3DXVECTOR3 up{0, 1, 0};
    reader.DocumentUpAxis(up);
    reader.SetImportType(importType);
    reader.SetScaleFactor(unit * scaleFactor);
    reader.SetUpAxis(up.x, up.y, up.z);
    return true;
}

}  // namespace scene_test
