// The --view page looks through the document's cameras: it opens through the first one, a click on a
// camera or on the orbit entry changes the view, and what it draws is not empty. The duck seen through its
// own camera is yellow.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/gltf/gltf_test_support.h"

namespace {

using namespace gltf_test;

TEST(PageCameras, OpensThroughTheDocumentsCameraAndSwitchesOnAClick) {
    ASSERT_TRUE(std::filesystem::exists(SCENE_CHROMIUM)) << "chromium is installed by scripts/install-deps.sh";
    const auto folder = WorkFolder("page_cameras");
    struct Case {
        const char* document;
        const char* click;            // the panel entry clicked, or "" for the page as it opens
        nlohmann::json activeCamera;  // the camera looked through, null for the orbit view
        bool drawn;                   // the document has geometry, so the picture must not be empty
        bool yellow;                  // the duck's colour must show
    };
    const Case cases[] = {
        {"duck.dae", "", "cameraShape1", true, true},
        {"duck.zae", "", "cameraShape1", true, true},
        {"duck.dae", "Orbit view", nullptr, true, true},
        {"cameras.dae", "", "Camera.001", false, false},
        {"cameras.dae", "Camera.003", "Camera.003", false, false},
        {"kwxport_test_vcolors.dae", "", nullptr, true, false},
    };
    for (const Case& c : cases) {
        const std::string label = std::string(c.document) + (*c.click ? std::string(" after ") + c.click : "");
        const std::string document = std::string(SCENE_ASSIMP_MODELS) + "/" + c.document;
        const auto page = folder / "page.html";
        const auto picture = folder / "page.png";
        const CommandRun run =
            RunCommand(SceneImport() + " " + Quote(document) + " --format summary --view " + Quote(page.string()));
        ASSERT_EQ(run.exitCode, 0) << label << "\n" << run.output;
        std::string command = Quote(SCENE_NODE) + " " + Quote(std::string(SCENE_VIEWER_DIR) + "/check_page.mjs") + " " +
                              Quote(SCENE_CHROMIUM) + " " + Quote(page.string()) + " " + Quote(picture.string());
        if (*c.click) command += " " + Quote(c.click);
        // Exit 0: no error, and the picture is not empty; a document of cameras alone draws nothing.
        const CommandRun check = RunCommand(command);
        if (c.drawn) {
            EXPECT_EQ(check.exitCode, 0) << label << "\n" << check.output;
        }
        EXPECT_EQ(check.output.find("viewer:"), std::string::npos) << label << "\n" << check.output;
        const size_t line = check.output.find("{\"objects\"");
        ASSERT_NE(line, std::string::npos) << label << "\n" << check.output;
        const auto status = nlohmann::json::parse(check.output.substr(line, check.output.find('\n', line) - line));
        EXPECT_EQ(status["view"]["camera"], c.activeCamera) << label;
        if (c.yellow) {
            EXPECT_GT(YellowShare(ReadRgb(picture)), 0.03) << label;
        }
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
