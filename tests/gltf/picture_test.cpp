// scene-import --picture: a PNG of what the page shows, drawn by headless Chromium at the asked size, and
// clear messages where it cannot be made.
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/gltf/gltf_test_support.h"

namespace {

using namespace gltf_test;

TEST(Picture, TheDuckThroughItsCameraIsYellow) {
    ASSERT_TRUE(std::filesystem::exists(SCENE_CHROMIUM)) << "chromium is installed by scripts/install-deps.sh";
    const auto folder = WorkFolder("picture");
    const auto picture = folder / "duck.png";
    const CommandRun run = RunCommand(SceneImport() + " " + Quote(std::string(SCENE_ASSIMP_MODELS) + "/duck.dae") +
                                      " --format summary --picture-size 320x200 --browser " + Quote(SCENE_CHROMIUM) +
                                      " --picture " + Quote(picture.string()));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const RgbPicture shot = ReadRgb(picture);
    EXPECT_EQ(shot.width, 320);
    EXPECT_EQ(shot.height, 200);
    size_t background = 0;
    for (size_t i = 0; i + 2 < shot.rgb.size(); i += 3) {
        if (shot.rgb[i] == 0x1d && shot.rgb[i + 1] == 0x21 && shot.rgb[i + 2] == 0x29) ++background;
    }
    EXPECT_GT(YellowShare(shot), 1.0 / 30) << "the duck shows, yellow";
    EXPECT_GT(background, shot.rgb.size() / 3 / 4) << "the page's background around it, no panel";
    std::filesystem::remove_all(folder);
}

TEST(Picture, FailuresAreReported) {
    const auto folder = WorkFolder("picture_failures");
    const std::string picture = " --picture " + Quote((folder / "out.png").string());
    struct Case {
        std::string prefix, arguments, message;
        int exitCode;
    };
    const Case cases[] = {
        {"", "--browser " + Quote((folder / "no-browser").string()) + picture, "does not exist", 73},
        {"PATH=" + Quote(folder.string()) + " ", picture, "none was found in PATH", 73},
        {"", "--picture-size 10x10" + picture, "--picture-size must be", 64},
        {"", "--picture-size wide" + picture, "--picture-size must be", 64},
    };
    for (const Case& c : cases) {
        const CommandRun run = RunCommand(c.prefix + SceneImport() + " --format summary " + c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.arguments << "\n" << run.output;
        EXPECT_FALSE(std::filesystem::exists(folder / "out.png")) << c.arguments;
    }
    std::filesystem::remove_all(folder);
}

// A page whose script fails says so at once: the picture fails with the script's error, not with the wait for
// a drawing that cannot come.
TEST(Picture, APageThatCannotDrawFailsWithItsError) {
    ASSERT_TRUE(std::filesystem::exists(SCENE_CHROMIUM)) << "chromium is installed by scripts/install-deps.sh";
    const auto folder = WorkFolder("picture_broken");
    const struct {
        const char* what;
        std::string script, message;
    } cases[] = {
        {"a thrown error", "throw new Error('the scene cannot be drawn');", "the scene cannot be drawn"},
        {"a rejected promise",
         "window.sceneViewer = { ready: false, error: null }; Promise.reject(new Error('no scene today'));",
         "no scene today"},
    };
    for (const auto& c : cases) {
        std::ofstream(folder / "broken.js") << c.script;
        const auto picture = folder / "out.png";
        const CommandRun run =
            RunCommand(SceneImport() + " " + Quote(std::string(SCENE_ASSIMP_MODELS) + "/duck.dae") +
                       " --format summary --browser " + Quote(SCENE_CHROMIUM) + " --viewer-script " +
                       Quote((folder / "broken.js").string()) + " --picture " + Quote(picture.string()));
        EXPECT_EQ(run.exitCode, 73) << c.what << "\n" << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.what << "\n" << run.output;
        EXPECT_EQ(run.output.find("exceeded"), std::string::npos) << c.what << ": it waited\n" << run.output;
        EXPECT_FALSE(std::filesystem::exists(picture)) << c.what;
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
