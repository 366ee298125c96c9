// scene-import --view: the page of the example scene opened in headless Chromium draws a picture without
// console errors or requests beyond the page; and the command's failures are clear.
#include <filesystem>
#include <string>

#include "tests/gltf/gltf_test_support.h"

namespace {

using namespace gltf_test;

TEST(ViewPage, ShowsTheExampleSceneInChromium) {
    ASSERT_TRUE(std::filesystem::exists(SCENE_CHROMIUM)) << "chromium is installed by scripts/install-deps.sh";
    const auto folder = WorkFolder("view");
    const auto page = folder / "showcase.html";
    const auto picture = folder / "showcase.png";
    // The hierarchy layout carries the turntable's key frames and the skinned blade.
    const CommandRun run =
        RunCommand(SceneImport() + " --type hierarchy --format summary --view " + Quote(page.string()));
    ASSERT_EQ(run.exitCode, 0) << run.output;

    const CommandRun check =
        RunCommand(Quote(SCENE_NODE) + " " + Quote(std::string(SCENE_VIEWER_DIR) + "/check_page.mjs") + " " +
                   Quote(SCENE_CHROMIUM) + " " + Quote(page.string()) + " " + Quote(picture.string()));
    EXPECT_EQ(check.exitCode, 0) << check.output;
    // The panel lists what the import made.
    EXPECT_NE(check.output.find("\"objects\":[\"Showcase\""), std::string::npos) << check.output;
    EXPECT_NE(check.output.find("\"lights\":[\"Spot\"]"), std::string::npos) << check.output;
    EXPECT_NE(check.output.find("\"cameras\":[\"MainCamera\"]"), std::string::npos) << check.output;
    std::filesystem::remove_all(folder);
}

TEST(ViewPage, CommandFailuresAreReported) {
    const auto folder = WorkFolder("view_failures");
    struct Case {
        std::string arguments, message;
        int exitCode;
    };
    const Case cases[] = {
        {"--view " + Quote((folder / "page.html").string()) + " --viewer-script " +
             Quote((folder / "none.js").string()),
         "cannot read the viewer script", 73},
        {"--export " + Quote((folder / "no" / "such" / "folder.glb").string()), "cannot write", 73},
        // A failed import writes nothing.
        {"missing.dae --export " + Quote((folder / "missing.glb").string()), "cannot read the scene file", 1},
    };
    for (const Case& c : cases) {
        const CommandRun run = RunCommand(SceneImport() + " --format summary " + c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.arguments << "\n" << run.output;
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "missing.glb"));
    std::filesystem::remove_all(folder);
}

}  // namespace
