// The real exporter files of tests/wild (see its MANIFEST.tsv), imported in each layout through the
// command-line host as a user imports them.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/cli_fixture.h"
#include "tests/support/test_platform.h"

namespace {

const std::filesystem::path kWild = std::filesystem::path(SCENE_EXAMPLES) / ".." / "tests" / "wild";

std::vector<std::filesystem::path> WildDocuments() {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kWild, error)) {
        std::string extension = entry.path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
        if (extension == ".dae") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

struct Import {
    bool crashed = false;
    int exitCode = -1;
    nlohmann::json pool;
    std::string err;
};

Import ImportWild(const std::filesystem::path& document, int layout) {
    const auto folder = std::filesystem::temp_directory_path();
    const std::string tag = std::to_string(test_platform::ProcessId());
    const auto out = folder / ("wild_out_" + tag);
    const auto err = folder / ("wild_err_" + tag);
    const auto ran = test_platform::RunProgram(
        SCENE_BIN_DIR "/scene-import" SCENE_EXE_SUFFIX,
        "--format json --type " + std::to_string(layout) + " " + test_platform::QuoteArgument(document.string()), out,
        err);
    Import run;
    run.crashed = ran.crashed;
    run.exitCode = ran.exitCode;
    run.pool = nlohmann::json::parse(ReadAll(out), nullptr, false);
    run.err = ReadAll(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return run;
}

std::vector<const nlohmann::json*> Channels(const Import& run, const char* kind) {
    std::vector<const nlohmann::json*> found;
    if (!run.pool.is_object()) return found;
    for (const auto& channel : run.pool["pool"]["channels"]) {
        if (channel["kind"] == kind) found.push_back(&channel);
    }
    return found;
}

}  // namespace

class WildFile : public testing::TestWithParam<std::filesystem::path> {};

std::string WildName(const testing::TestParamInfo<std::filesystem::path>& info) {
    std::string name = info.param.filename().string();
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name + "_" + std::to_string(info.index);
}

// Every one imports in every layout; every texture that loads an image has it, and an image found nowhere
// is one its repository does not hold (named at import with the places searched).
TEST_P(WildFile, ImportsInEveryLayoutWithItsImages) {
    const std::filesystem::path& document = GetParam();
    for (int layout = 0; layout < 4; ++layout) {
        SCOPED_TRACE("type " + std::to_string(layout));
        const Import run = ImportWild(document, layout);
        ASSERT_FALSE(run.crashed) << run.err;
        EXPECT_EQ(run.exitCode, 0) << run.err;
        ASSERT_TRUE(run.pool.is_object()) << run.err;
        for (const nlohmann::json* texture : Channels(run, "Texture")) {
            const auto& state = (*texture)["state"];
            // A texture calling a loaded one by name, or the host's built-in light map, loads no file.
            if (!state["publicCall"].is_null() || state["memorySize"] != 0) continue;
            EXPECT_EQ(state["fileFound"], true) << state["file"];
        }
        const bool missingInItsRepository = document.filename() == "marcus.dae";
        EXPECT_EQ(run.err.find("not found: tried") != std::string::npos, missingInItsRepository) << run.err;
        if (missingInItsRepository) {
            EXPECT_NE(run.err.find("Fenix2.png\" not found"), std::string::npos);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Repositories, WildFile, testing::ValuesIn(WildDocuments()), WildName);

TEST(WildFiles, AllThirtyOneAreThere) { EXPECT_EQ(WildDocuments().size(), 31u); }

// SketchUp 14 and 15 write opaque surfaces that COLLADA's formulas read as opaque, and glass as RGB_ZERO
// 0.498 beside a diffuse alpha of 0.502: every surface comes in opaque, or as that glass.
TEST(WildFiles, SketchUpSurfacesAreVisible) {
    size_t sketchUpDocuments = 0;
    for (const auto& document : WildDocuments()) {
        if (ReadAll(document).find("<authoring_tool>SketchUp") == std::string::npos) continue;
        SCOPED_TRACE(document.string());
        ++sketchUpDocuments;
        const Import run = ImportWild(document, 0);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const auto materials = Channels(run, "Material");
        ASSERT_FALSE(materials.empty());
        size_t opaque = 0;
        for (const nlohmann::json* material : materials) {
            const double opacity = (*material)["state"]["properties"]["10"];
            if (opacity == 1.0) {
                ++opaque;
            } else {
                EXPECT_NEAR(opacity, 0.50196, 1e-4);
            }
        }
        EXPECT_GT(opaque, 0u);
    }
    EXPECT_EQ(sketchUpDocuments, 3u);
}
