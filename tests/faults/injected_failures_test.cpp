// Whole imports of small documents under injected failure: each allocation of the import failing in
// turn, and each document cut short at every length (or, for a longer one, at evenly spread lengths).
// Every run must end with a result code the host knows and give back every block it took.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "plugin/importer_rig.h"
#include "plugin/scene_importer.h"
#include "reader/scene_records.h"
#include "tests/support/failing_allocator.h"

namespace {

constexpr long kCount = 1L << 30;  // far beyond any import's allocations
// Where the libraries are DLLs (Windows), each has its own operator new: this program's counts miss their
// blocks, and see some of them given back, so only there are blocks not counted.
#ifdef _WIN32
constexpr bool kCountsEveryBlock = false;
#else
constexpr bool kCountsEveryBlock = true;
#endif
// Runs per document and test: every allocation or length up to this many, an even spread beyond.
constexpr long kMostRuns = 1500;

std::vector<std::string> Documents() {
    std::vector<std::string> files{SCENE_EXAMPLES "/showcase.dae"};
    for (const char* name :
         {"cube_tristrips.dae", "library_animation_clips.dae", "box_nested_animation.dae", "cameras.dae", "lights.dae"})
        files.push_back(std::string(SCENE_ASSIMP_MODELS "/") + name);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(SCENE_TEST_CASES, error))
        if (entry.path().extension() == ".dae") files.push_back(entry.path().string());
    std::sort(files.begin() + 1, files.end());
    return files;
}

struct ImportRun {
    int result = -1;
    long allocations = 0;  // of the call, when counted
    bool fired = false;    // the armed allocation failed
};

// One import; the call alone (not the host's wiring around it) runs with allocation `failAt` failing
// (0: none; -1: they are counted).
ImportRun Import(const std::string& file, int type, long failAt = 0) {
    ImportRun run;
    ImporterRig rig;
    if (rig.importer == nullptr) return run;
    ValueChannel* result = rig.LinkValue(SceneImporter::ResultOutputChild, -1);
    rig.LinkText(SceneImporter::ObjectsOutputChild, nullptr);
    rig.LinkText(SceneImporter::LightsOutputChild, nullptr);
    rig.LinkText(SceneImporter::CamerasOutputChild, nullptr);
    rig.LinkText(SceneImporter::FilePathChild, file.c_str());
    rig.LinkText(SceneImporter::PoolNameChild, "Scene");
    rig.LinkValue(SceneImporter::IndexInPoolChild, -1);
    rig.LinkValue(SceneImporter::ImportTypeChild, static_cast<float>(type));
    rig.LinkValue(SceneImporter::ScaleFactorChild, 1);
    {
        faults::Armed armed(failAt < 0 ? kCount : failAt, 0);
        rig.importer->CallChannel();
        run.fired = armed.Fired();
        if (failAt < 0) run.allocations = kCount - faults::g_loadingCountdown.load();
    }
    run.result = static_cast<int>(std::lround(result->GetValue()));
    return run;
}

bool KnownResult(int result) {
    return result == SceneImporter::Success || result == SceneImporter::NoSceneFile ||
           result == SceneImporter::CollectFailed;
}

// The steps 1 .. last, every one up to kMostRuns of them, else kMostRuns spread evenly with the last.
std::vector<long> Steps(long last) {
    std::vector<long> steps;
    const long stride = std::max(1L, last / kMostRuns);
    for (long k = 1; k <= last; k += stride) steps.push_back(k);
    if (!steps.empty() && steps.back() != last) steps.push_back(last);
    return steps;
}

TEST(InjectedFailures, EachAllocationFailingInTurn) {
    for (const std::string& file : Documents()) {
        for (const int type : {0, 3}) {
            SCOPED_TRACE(file + " --type " + std::to_string(type));
            ASSERT_EQ(Import(file, type).result, SceneImporter::Success);  // also makes first-use state
            const ImportRun counted = Import(file, type, -1);
            ASSERT_EQ(counted.result, SceneImporter::Success);
            ASSERT_GT(counted.allocations, 0);
            for (const long k : Steps(counted.allocations)) {
                const long live = faults::g_liveBlocks.load();
                const ImportRun run = Import(file, type, k);
                EXPECT_TRUE(run.fired) << "allocation " << k;
                EXPECT_TRUE(KnownResult(run.result)) << "allocation " << k << ": result " << run.result;
                if (kCountsEveryBlock) {
                    EXPECT_EQ(faults::g_liveBlocks.load(), live) << "allocation " << k << " failing leaks";
                }
            }
        }
    }
}

TEST(InjectedFailures, EveryCutOfADocument) {
    const std::string cut =
        (std::filesystem::temp_directory_path() / ("injected_failures_" + std::to_string(::getpid()) + ".dae"))
            .string();
    for (const std::string& file : Documents()) {
        std::ifstream in(file, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ASSERT_FALSE(text.empty()) << file;
        // The cut document stands where the whole one does not: references to files beside it fail,
        // as they may for any document. The whole text imported there first makes what a process keeps
        // from its first imports.
        std::ofstream(cut, std::ios::binary | std::ios::trunc) << text;
        Import(cut, 3);
        for (const long length : Steps(static_cast<long>(text.size()) - 1)) {
            SCOPED_TRACE(file + " cut at " + std::to_string(length));
            std::ofstream(cut, std::ios::binary | std::ios::trunc).write(text.data(), length);
            const long live = faults::g_liveBlocks.load();
            const int result = Import(cut, 3).result;
            EXPECT_TRUE(KnownResult(result)) << result;
            if (kCountsEveryBlock) {
                EXPECT_EQ(faults::g_liveBlocks.load(), live) << "the cut document's import leaks";
            }
        }
    }
    std::filesystem::remove(cut);
}

// Records of trees of any depth come down in their destructor without recursing and without allocating:
// a destructor may run when memory has run out, and must not throw.
TEST(InjectedFailures, DeepRecordTreesComeDownWithoutMemory) {
    const long live = faults::g_liveBlocks.load();
    {
        // A chain far deeper than the stack could take apart one call per level, with a fan of leaves at
        // every hundredth level and a second deep branch half way.
        auto root = std::make_unique<ImportedObject>();
        ImportedObject* tip = root.get();
        ImportedObject* branch = nullptr;
        for (int depth = 0; depth < 200000; ++depth) {
            tip->children.resize(depth % 100 == 0 ? 5 : 1);
            if (depth == 100000) branch = &tip->children[1];
            tip = &tip->children[0];
        }
        for (int depth = 0; depth < 50000; ++depth) {
            branch->children.resize(1);
            branch = &branch->children[0];
        }
        faults::Armed armed(1, 0);
        root.reset();
        EXPECT_FALSE(armed.Fired()) << "taking the tree apart allocated";
    }
    EXPECT_EQ(faults::g_liveBlocks.load(), live);
}

}  // namespace
