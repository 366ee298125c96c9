// Every exporter document of the assimp test-model collection, imported in each layout through the
// command-line host: result 0, or result 1 with a clear message for a file that is not COLLADA.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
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
    if (isArchive) {
        // Zipped documents are not COLLADA XML: a clear result 1 naming the file.
        EXPECT_EQ(code, 1) << errors;
        EXPECT_NE(errors.find(c.file), std::string::npos) << errors;
    } else {
        EXPECT_EQ(code, 0) << errors;
        EXPECT_NE(ReadAll(out).find("result 0 (success)"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(AllLayouts, AssimpModel, testing::ValuesIn(AllCases()), CaseName);

TEST(AssimpModels, CollectionIsInstalled) { EXPECT_GE(ModelFiles().size(), 25u); }

}  // namespace
