#pragma once
// Loading documents for the document-library tests: inline documents written to a private temp folder,
// loaded with every report collected, and builders for the elements many tests need.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/fcollada/FCollada.h"

namespace fcdtest {

inline std::vector<std::string>& Reports() {
    static std::vector<std::string> reports;
    return reports;
}

// Collects reports for its lifetime.
struct ReportCollector {
    ReportCollector() {
        Reports().clear();
        FUAssertion::SetAssertionFailedCallback([](const char* message) { Reports().emplace_back(message); });
    }
    ~ReportCollector() { FUAssertion::SetAssertionFailedCallback(nullptr); }
    const std::vector<std::string>& reports() const { return Reports(); }
};

// One folder per test process, removed when the process ends.
inline std::filesystem::path TempFolder() {
    struct Folder {
        std::filesystem::path path;
        ~Folder() {
            std::error_code error;
            std::filesystem::remove_all(path, error);
        }
    };
    static const Folder folder{std::filesystem::temp_directory_path() / ("fcd_core_tests_" + std::to_string(getpid()))};
    std::filesystem::create_directories(folder.path);
    return folder.path;
}

inline std::string WriteFile(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = TempFolder() / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

inline std::string Collada(const std::string& body, const char* version = "1.4.1") {
    return std::string(
               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/"
               "COLLADASchema\" version=\"") +
           version + "\">\n" + body + "\n</COLLADA>\n";
}

struct Loaded {
    std::unique_ptr<FCDocument> document;
    bool ok = false;
    std::vector<std::string> reports;
    std::string path;

    FCDSceneNode* Node(const std::string& id) const { return document->nodes.FindDaeId(id); }
    bool Reported(const std::string& part) const {
        for (const std::string& report : reports) {
            if (report.find(part) != std::string::npos) return true;
        }
        return false;
    }
};

// `parallelArraysFrom` as FCDocument has it: from which file size float arrays are parsed on a second thread.
inline Loaded LoadPath(const std::string& path, size_t parallelArraysFrom = size_t{1} << 20) {
    ReportCollector collector;
    Loaded loaded;
    loaded.path = path;
    FCollada::Initialize();
    loaded.document.reset(FCollada::NewTopDocument());
    loaded.document->parallelArraysFrom = parallelArraysFrom;
    loaded.ok = FCollada::LoadDocumentFromFile(loaded.document.get(), path.c_str());
    FCollada::Release();
    loaded.reports = collector.reports();
    return loaded;
}

// Loads `bytes` from memory as the file `path` (which need not exist).
inline Loaded LoadText(const std::string& bytes, const std::string& path) {
    ReportCollector collector;
    Loaded loaded;
    loaded.path = path;
    FCollada::Initialize();
    loaded.document.reset(FCollada::NewTopDocument());
    loaded.ok = FCollada::LoadDocumentFromMemory(loaded.document.get(), bytes.data(), bytes.size(), path.c_str());
    FCollada::Release();
    loaded.reports = collector.reports();
    return loaded;
}

// Loads `body` wrapped in a COLLADA element as the file `name` of the test folder: from memory, no file
// written; with `parallelArraysFrom`, from that file written, so that a second thread may read it.
inline Loaded LoadBody(const std::string& body, const std::string& name = "doc.dae") {
    return LoadText(Collada(body), (TempFolder() / name).string());
}
inline Loaded LoadBody(const std::string& body, const std::string& name, size_t parallelArraysFrom) {
    return LoadPath(WriteFile(name, Collada(body)), parallelArraysFrom);
}

inline std::string Join(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
}

inline FCDSceneNode* NodeById(const FCDocument& document, const char* id) { return document.nodes.FindDaeId(id); }

// A mesh with one triangle-capable position source of `positions` (x y z ...) and `body` after
// the <vertices> element; geometry id "g".
inline std::string Geometry(const std::string& positions, int positionCount, const std::string& extraSources,
                            const std::string& body) {
    return "<library_geometries><geometry id=\"g\" name=\"G\"><mesh>"
           "<source id=\"pos\"><float_array id=\"pos-a\" count=\"" +
           std::to_string(positionCount * 3) + "\">" + positions +
           "</float_array><technique_common><accessor source=\"#pos-a\" count=\"" + std::to_string(positionCount) +
           "\" stride=\"3\"/></technique_common></source>" + extraSources +
           "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#pos\"/></vertices>" + body +
           "</mesh></geometry></library_geometries>";
}

// A visual scene made of the given nodes, instanced as the document's scene.
inline std::string Scene(const std::string& nodes) {
    return "<library_visual_scenes><visual_scene id=\"scene\">" + nodes +
           "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#scene\"/></scene>";
}

// A float source of `count` elements of `stride` values.
inline std::string FloatSource(const std::string& id, const std::string& values, int count, int stride = 1) {
    return "<source id=\"" + id + "\"><float_array id=\"" + id + "-array\" count=\"" + std::to_string(count * stride) +
           "\">" + values + "</float_array><technique_common><accessor source=\"#" + id + "-array\" count=\"" +
           std::to_string(count) + "\" stride=\"" + std::to_string(stride) +
           "\"><param type=\"float\"/></accessor></technique_common></source>";
}

inline std::string NameSource(const std::string& id, const std::string& names, int count,
                              const char* arrayKind = "Name_array") {
    return "<source id=\"" + id + "\"><" + arrayKind + " id=\"" + id + "-array\" count=\"" + std::to_string(count) +
           "\">" + names + "</" + arrayKind + "><technique_common><accessor source=\"#" + id + "-array\" count=\"" +
           std::to_string(count) + "\" stride=\"1\"><param type=\"name\"/></accessor></technique_common></source>";
}

inline void ExpectMatrixNear(const FMMatrix44& actual, const FMMatrix44& expected, float tolerance = 1e-5f) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(actual.m[r][c], expected.m[r][c], tolerance) << "element [" << r << "][" << c << "]";
        }
    }
}

}  // namespace fcdtest
