#pragma once
// Loading small inline COLLADA documents for the skin, animation, light and camera tests.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/fcollada/FCollada.h"

namespace fcd_anim_test {

inline std::vector<std::string>& CollectedReports() {
    static std::vector<std::string> reports;
    return reports;
}

inline void CollectReport(const char* message) { CollectedReports().emplace_back(message); }

struct Loaded {
    std::unique_ptr<FCDocument> document;
    bool ok = false;
    std::vector<std::string> reports;

    FCDSceneNode* Node(const std::string& id) const { return document->nodes.FindDaeId(id); }
    bool Reported(const std::string& part) const {
        for (const std::string& report : reports) {
            if (report.find(part) != std::string::npos) return true;
        }
        return false;
    }
};

inline Loaded LoadPath(const std::string& path) {
    Loaded loaded;
    CollectedReports().clear();
    FUAssertion::SetAssertionFailedCallback(&CollectReport);
    FCollada::Initialize();
    loaded.document.reset(FCollada::NewTopDocument());
    loaded.ok = FCollada::LoadDocumentFromFile(loaded.document.get(), path.c_str());
    FCollada::Release();
    FUAssertion::SetAssertionFailedCallback(nullptr);
    loaded.reports = CollectedReports();
    return loaded;
}

// `body` goes inside <COLLADA>; the document is written to a temporary file and loaded from there.
inline Loaded LoadBody(const std::string& body) {
    static int counter = 0;
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("fcd_anim_" + std::to_string(getpid()) + "_" + std::to_string(++counter) + ".dae");
    {
        std::ofstream file(path, std::ios::binary);
        file << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
             << body << "\n</COLLADA>\n";
    }
    Loaded loaded = LoadPath(path.string());
    std::filesystem::remove(path);
    return loaded;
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

}  // namespace fcd_anim_test
