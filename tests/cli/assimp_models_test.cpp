// Every exporter document and .zae archive of the assimp test-model collection, imported in each
// layout through the command-line host; archives import as their .dae twins do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/cli_fixture.h"
#include "tests/support/test_platform.h"

namespace {

std::vector<std::string> ModelFiles() {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(SCENE_ASSIMP_MODELS, error)) {
        std::string extension = entry.path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
        if (extension == ".dae" || extension == ".zae") files.push_back(entry.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

struct ModelCase {
    std::string file;
    int layout;
};

void PrintTo(const ModelCase& c, std::ostream* out) { *out << c.file << " as type " << c.layout; }

std::string CaseName(const testing::TestParamInfo<ModelCase>& info) {
    std::string name = info.param.file + "_type" + std::to_string(info.param.layout);
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

std::vector<ModelCase> AllCases() {
    std::vector<ModelCase> cases;
    for (const auto& file : ModelFiles())
        for (int layout = 0; layout < 4; ++layout) cases.push_back({file, layout});
    return cases;
}

class AssimpModel : public testing::TestWithParam<ModelCase> {};

TEST_P(AssimpModel, ImportsOrFailsCleanly) {
    const ModelCase& c = GetParam();
    const auto folder = std::filesystem::temp_directory_path();
    const auto out = folder / ("assimp_model_out_" + std::to_string(test_platform::ProcessId()));
    const auto err = folder / ("assimp_model_err_" + std::to_string(test_platform::ProcessId()));
    const std::string arguments = "--format summary --type " + std::to_string(c.layout) + " " +
                                  test_platform::QuoteArgument(std::string(SCENE_ASSIMP_MODELS) + "/" + c.file);
    const auto run = test_platform::RunProgram(SCENE_BIN_DIR "/scene-import" SCENE_EXE_SUFFIX, arguments, out, err);
    ASSERT_FALSE(run.crashed) << "crashed\n" << ReadAll(err);
    const int code = run.exitCode;
    const std::string errors = ReadAll(err);
    const bool isArchive = c.file.size() > 4 && c.file.substr(c.file.size() - 4) == ".zae";
    if (isArchive && !SCENE_ZAE) {
        EXPECT_EQ(code, 1) << errors;
        EXPECT_NE(errors.find("archives are not supported in this build"), std::string::npos) << errors;
        return;
    }
    EXPECT_EQ(code, 0) << errors;
    EXPECT_NE(ReadAll(out).find("result 0 (success)"), std::string::npos);
}

// The pool a layout builds from a model file, as JSON.
nlohmann::json ImportedPool(const std::string& file, int layout) {
    const auto folder = std::filesystem::temp_directory_path();
    const auto out = folder / ("assimp_model_json_" + std::to_string(test_platform::ProcessId()));
    const auto err = folder / ("assimp_model_json_err_" + std::to_string(test_platform::ProcessId()));
    const std::string arguments = "--format json --type " + std::to_string(layout) + " " +
                                  test_platform::QuoteArgument(std::string(SCENE_ASSIMP_MODELS) + "/" + file);
    const auto run = test_platform::RunProgram(SCENE_BIN_DIR "/scene-import" SCENE_EXE_SUFFIX, arguments, out, err);
    EXPECT_TRUE(!run.crashed && run.exitCode == 0) << file;
    nlohmann::json pool = nlohmann::json::parse(ReadAll(out), nullptr, false);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return pool;
}

// Texture channels with their file names set aside (an archive carries its own image), after
// checking that each file was found.
void SetTexturesAside(nlohmann::json& pool, const std::string& file) {
    if (!pool.is_object() || !pool["pool"].is_object()) return;
    for (nlohmann::json& channel : pool["pool"]["channels"]) {
        if (channel["kind"] != "Texture") continue;
        EXPECT_EQ(channel["state"]["fileFound"], true) << file << ": " << channel["state"]["file"];
        channel["name"] = "";
        channel["state"]["file"] = "";
    }
}

TEST(AssimpModels, ArchivesImportAsTheirDocumentTwinsWithTexturesFound) {
    if (!SCENE_ZAE) GTEST_SKIP() << "archives are not supported in this build";
    const std::pair<const char*, const char*> twins[] = {{"duck.zae", "duck.dae"}, {"duck_nomanifest.zae", "duck.dae"}};
    for (const auto& [archive, document] : twins) {
        for (int layout = 0; layout < 4; ++layout) {
            SCOPED_TRACE(std::string(archive) + " as type " + std::to_string(layout));
            nlohmann::json fromArchive = ImportedPool(archive, layout);
            nlohmann::json fromDocument = ImportedPool(document, layout);
            ASSERT_TRUE(fromArchive.is_object());
            SetTexturesAside(fromArchive, archive);
            SetTexturesAside(fromDocument, document);
            EXPECT_EQ(fromArchive, fromDocument);
        }
    }
    // No twin. Its two polylists carry no material attribute; each sits in an instance that binds
    // exactly one material (the skin colour, the textured eye), which it wears.
    nlohmann::json human = ImportedPool("human.zae", 0);
    ASSERT_TRUE(human.is_object());
    EXPECT_EQ(human["outputs"]["objects"].size(), 1u);
    size_t triangles = 0, textures = 0;
    std::vector<std::string> surfaces;
    for (const nlohmann::json& channel : human["pool"]["channels"]) {
        if (channel["kind"] == "VertexData") triangles += channel["state"]["indices"].size() / 3;
        if (channel["kind"] == "Surface") surfaces.push_back(channel["name"]);
        if (channel["kind"] == "Texture") ++textures;
    }
    // Its two polylists hold 13378 and 1020 faces, every one a quad.
    EXPECT_EQ(triangles, 2u * (13378u + 1020u));
    EXPECT_THAT(surfaces, testing::UnorderedElementsAre("human-base -> DefaultSkin-effect",
                                                        "human-highpolyeyes -> Eye_brown-effect"));
    EXPECT_EQ(textures, 1u);
}

// The opacity of each surface's material, by surface name.
std::map<std::string, double> OpacityBySurface(const nlohmann::json& pool) {
    std::map<int, const nlohmann::json*> byId;
    for (const nlohmann::json& channel : pool["pool"]["channels"]) byId[channel["id"].get<int>()] = &channel;
    std::map<std::string, double> opacities;
    for (const nlohmann::json& channel : pool["pool"]["channels"]) {
        if (channel["kind"] != "Surface") continue;
        for (const nlohmann::json& child : channel["children"]) {
            // A child the host could not create is dumped with a null id.
            const auto found = child["id"].is_number_integer() ? byId.find(child["id"].get<int>()) : byId.end();
            if (found == byId.end()) continue;
            const nlohmann::json& material = *found->second;
            if (material["kind"] == "Material") opacities[channel["name"]] = material["state"]["properties"]["10"];
        }
    }
    return opacities;
}

// COLLADA 1.4.0 documents whose exporters wrote <transparency> 0 for opaque surfaces, as the reference
// picture beside teapots.DAE shows them: opaque, with the teapot and the windows written 0.2 and 0.4
// see-through by as much.
TEST(AssimpModels, Collada140TransparencyZeroIsOpaque) {
    const nlohmann::json teapots = ImportedPool("teapots.DAE", 1);
    ASSERT_TRUE(teapots.is_object());
    EXPECT_THAT(
        OpacityBySurface(teapots),
        testing::UnorderedElementsAre(testing::Pair("Teapot01 -> _01___Default", 1.0),
                                      testing::Pair("Teapot02 -> _08___Default", testing::DoubleNear(0.8, 1e-6)),
                                      testing::Pair("Teapot03 -> _07___Default", 1.0)));
    const nlohmann::json house = ImportedPool("regr01.dae", 1);
    ASSERT_TRUE(house.is_object());
    const std::map<std::string, double> opacities = OpacityBySurface(house);
    EXPECT_EQ(opacities.size(), 6u);
    for (const auto& [surface, opacity] : opacities) {
        const bool window = surface.find("Vindue") != std::string::npos;
        EXPECT_NEAR(opacity, window ? 0.6 : 1.0, 1e-6) << surface;
    }
}

INSTANTIATE_TEST_SUITE_P(AllLayouts, AssimpModel, testing::ValuesIn(AllCases()), CaseName);

TEST(AssimpModels, CollectionIsInstalled) { EXPECT_GE(ModelFiles().size(), 25u); }

}  // namespace
