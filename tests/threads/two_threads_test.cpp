// The loader's second thread under failure: an allocation that fails on either thread, an exception
// thrown on the loading thread, and a load that stops early leave no thread running and nothing
// waiting, and the numbers and reports are the loading thread's own. Allocations fail where this
// program's operator new is told to, so the product code carries no hook for it. Whole imports of the
// generated grid documents, at the sizes where both threads are used, give the pool of one thread.
// Built with ThreadSanitizer by `make test-tsan`, where every report fails the run.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/grid_documents.h"
#include "platform/fcollada/FCollada.h"
#include "platform/fcollada/fast_loader/fcd_array_prefetch.h"
#include "plugin/importer_rig.h"
#include "plugin/scene_importer.h"
#include "reader/collada_scene_reader.h"
#include "tests/fcollada/fcd_test_support.h"
#include "tests/support/failing_allocator.h"

namespace {

using fcdtest::Collada;
using fcdtest::FloatSource;

struct Outcome {
    bool threw = false;
    bool ok = false;
    std::string numbers;   // of every float source, bit for bit, and every report
    bool failed = false;   // the armed allocation failed
    long allocations = 0;  // on the loading thread, when counted
};

// Allocations on this thread fail at the `loading`-th (0: none; -1: they are counted), on the second
// thread at the `other`-th, while the document loads.
struct Faults {
    long loading = 0;
    long other = 0;
};

std::string Bits(const float* values, size_t count) {
    std::string out(count * sizeof(float), '\0');
    if (count > 0) std::memcpy(out.data(), values, out.size());
    return out;
}

constexpr long kCount = 1L << 30;  // far beyond any load's allocations

// The second thread held `holdAt` numbers into the first array it reads until the loading thread
// splits that array or is done sharing (~0: not held).
fcd::PrefetchHooks HeldAt(size_t holdAt) {
    fcd::PrefetchHooks hooks;
    if (holdAt != ~size_t{0}) {
        hooks.pauseArray = 0;
        hooks.pauseNumbers = holdAt;
    }
    return hooks;
}

Outcome Load(const std::string& path, bool parallel, Faults faults = {}, size_t holdAt = ~size_t{0}) {
    fcdtest::ReportCollector collector;
    Outcome outcome;
    fcd::PrefetchHooks hooks = HeldAt(holdAt);
    FCollada::Initialize();
    std::unique_ptr<FCDocument> document(FCollada::NewTopDocument());
    document->parallelArraysFrom = parallel ? 0 : FCDocument::kNoParallelArrays;
    document->prefetchHooks = &hooks;
    try {
        faults::Armed armed(faults.loading < 0 ? kCount : faults.loading, faults.other);
        outcome.ok = FCollada::LoadDocumentFromFile(document.get(), path.c_str());
        outcome.failed = armed.Fired();
        outcome.allocations = kCount - faults::g_loadingCountdown.load();
    } catch (const std::exception&) {
        outcome.threw = true;
        outcome.failed = true;
    }
    FCollada::Release();
    if (outcome.threw) return outcome;
    for (size_t g = 0; g < document->geometries.GetEntityCount(); ++g) {
        const FCDGeometryMesh* mesh = document->geometries.GetEntity(g)->GetMesh();
        for (size_t s = 0; mesh && s < mesh->GetSourceCount(); ++s) {
            const FCDGeometrySource* source = mesh->GetSource(s);
            outcome.numbers += source->GetDaeId() + " " + Bits(source->GetData(), source->GetDataCount()) + "\n";
        }
    }
    outcome.numbers += fcdtest::Join(collector.reports());
    return outcome;
}

// Numbers of several forms and every kind of white space, so that chunks cut numbers and line ends.
std::string ManyNumbers(size_t count, size_t seed) {
    static const char* kForms[] = {"0.043034583",       "-12.5", "1e-3", "+7", "-0", "3.4028235e38", ".5", "5.",
                                   "1.0000000596046448"};
    static const char* kSpaces[] = {" ", "\r\n", "\t", "\n", "  \r\n "};
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        out += kForms[(i * 7 + seed) % std::size(kForms)];
        out += kSpaces[(i * 5 + seed) % std::size(kSpaces)];
    }
    return out;
}

// Three large arrays (the loading thread shares the last ones with the second thread, and may split the
// one it is in) and a report on the last line but one, which the second thread's line starts name.
std::string ThreeArrays() {
    const int count = 30000;
    const std::string sources =
        FloatSource("n", ManyNumbers(3 * count, 1), count, 3) + FloatSource("u", ManyNumbers(3 * count, 2), count, 3);
    return Collada(fcdtest::Geometry(ManyNumbers(3 * count, 0), count, sources,
                                     "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>"
                                     "<p>0 1 2</p></triangles>") +
                   "\n<library_lights>\n<light id=\"l\"/></library_lights>\n");
}

// What a load leaves behind: no thread of the loader alive, and the loading thread's own result (or the
// exception the failure threw on the loading thread).
void ExpectNothingLeft(const Outcome& outcome, const Outcome& serial, bool mayThrow) {
    EXPECT_EQ(faults::g_othersAlive.load(), 0) << "a thread of the loader outlived the load";
    if (outcome.threw) {
        EXPECT_TRUE(mayThrow) << "the second thread's failure reached the loading thread";
        return;
    }
    // Memory that runs out on the loading thread may also end the load as a failure it reports (the
    // file's buffer that cannot be had, say), which is as clear a result as the exception.
    if (mayThrow && outcome.failed && !outcome.ok) {
        EXPECT_FALSE(outcome.numbers.empty()) << "a load that failed said nothing";
        return;
    }
    EXPECT_EQ(outcome.ok, serial.ok);
    EXPECT_TRUE(outcome.numbers == serial.numbers) << "the numbers or reports differ from the loading thread's own";
}

// Held: the second thread waits a thousand numbers into the first array until the loading thread
// splits it, so that failures meet it in the middle of the hand-over.
constexpr bool kFree = false, kHeld = true;

TEST(TwoThreads, AnAllocationFailureOnTheSecondThreadLeavesItsWorkToTheLoadingThread) {
#ifdef _WIN32
    GTEST_SKIP() << "the libraries are DLLs: their allocations do not come through this program's operator new";
#endif
    const std::string path = fcdtest::WriteFile("second-fails.dae", ThreeArrays());
    const Outcome serial = Load(path, false);
    ASSERT_TRUE(serial.ok);
    // The report names its line, which the second thread finds when it is used.
    ASSERT_NE(serial.numbers.find(".dae:"), std::string::npos);
    ASSERT_EQ(serial.numbers.find(".dae: "), std::string::npos) << "the report names no line";
    for (const bool held : {kFree, kHeld}) {
        SCOPED_TRACE(held ? "held in the first array" : "running free");
        long failures = 0;
        // Every allocation the second thread makes fails once, in turn, until a load makes fewer.
        for (long k = 1; k < 2000; ++k) {
            SCOPED_TRACE("allocation " + std::to_string(k));
            const Outcome outcome = Load(path, true, {0, k}, held ? 1000 : ~size_t{0});
            ExpectNothingLeft(outcome, serial, false);
            if (!outcome.failed) break;
            ++failures;
            if (HasFailure()) break;
        }
        EXPECT_GT(failures, 2) << "the second thread allocated almost nothing: no failure was brought about";
    }
}

TEST(TwoThreads, AnAllocationFailureOnTheLoadingThreadStopsTheSecondThread) {
#ifdef _WIN32
    GTEST_SKIP() << "the libraries are DLLs: their allocations do not come through this program's operator new";
#endif
    const std::string path = fcdtest::WriteFile("loading-fails.dae", ThreeArrays());
    const Outcome serial = Load(path, false);
    // The loading thread's allocations, counted in a load that fails none. Which thread comes to an
    // array first moves the count by an allocation or so from load to load (seen: 147 or 148), so the
    // last quarter of the load may make fewer than counted: an armed allocation it never makes fails
    // nothing, and the load must then give what a plain one gives.
    const long allocations = Load(path, true, {-1, 0}).allocations;
    ASSERT_GT(allocations, 10);
    const long surelyMade = allocations - allocations / 4;
    for (const bool held : {kFree, kHeld}) {
        SCOPED_TRACE(held ? "held in the first array" : "running free");
        // The first allocations, then spread over the rest of the load: the start, the hand-over of each
        // array and the reports all fail once.
        long failed = 0;
        for (long k = 1; k <= allocations; k += k < 16 ? 1 : 1 + allocations / 40) {
            SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(allocations));
            const Outcome outcome = Load(path, true, {k, 0}, held ? 1000 : ~size_t{0});
            if (k <= surelyMade) {
                EXPECT_TRUE(outcome.failed);
            }
            failed += outcome.failed ? 1 : 0;
            ExpectNothingLeft(outcome, serial, true);
            if (HasFailure()) break;
        }
        EXPECT_GT(failed, 16) << "hardly any allocation of the loading thread was made to fail";
    }
}

// A report whose receiver throws: the exception leaves the loader from wherever the report was made,
// while the second thread reads the file, holds an array or waits to hand one over.
TEST(TwoThreads, AnExceptionThrownOnTheLoadingThreadStopsTheSecondThread) {
    struct Case {
        const char* name;
        std::string bytes;
        size_t holdAt;  // numbers into the first array; ~0: not held
    };
    const std::string threeArrays = ThreeArrays();
    const std::vector<Case> cases = {
        {"a report after the arrays", threeArrays, ~size_t{0}},
        {"a report after the arrays, the second thread held", threeArrays, 1000},
        {"a report while the second thread reads the first array",
         Collada("<library_materials><material id=\"m\"/></library_materials>" +
                 fcdtest::Geometry(ManyNumbers(90000, 0), 30000, "", "")),
         ~size_t{0}},
        {"a parse error", threeArrays.substr(0, threeArrays.size() / 2), ~size_t{0}},
        {"a parse error, the second thread held", threeArrays.substr(0, threeArrays.size() / 2), 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = fcdtest::WriteFile("throws.dae", c.bytes);
        int reports = 0;
        bool threw = false;
        {
            static int* s_reports = nullptr;
            s_reports = &reports;
            FUAssertion::SetAssertionFailedCallback([](const char*) {
                ++*s_reports;
                throw std::runtime_error("the receiver of reports gave up");
            });
            FCollada::Initialize();
            std::unique_ptr<FCDocument> document(FCollada::NewTopDocument());
            fcd::PrefetchHooks hooks = HeldAt(c.holdAt);
            document->prefetchHooks = &hooks;
            try {
                FCollada::LoadDocumentFromFile(document.get(), path.c_str());
            } catch (const std::runtime_error&) {
                threw = true;
            }
            FCollada::Release();
        }
        EXPECT_TRUE(threw);
        EXPECT_EQ(reports, 1);
        EXPECT_EQ(faults::g_othersAlive.load(), 0) << "a thread of the loader outlived the load";
    }
}

// Loads that end before the arrays are shared, or that leave the text to the loading thread, while the
// second thread is reading or held: the result is the loading thread's alone.
TEST(TwoThreads, ALoadThatStopsEarlyStopsTheSecondThread) {
    const std::string threeArrays = ThreeArrays();
    std::string utf16 = "\xFF\xFE";
    for (const char c : threeArrays) {
        utf16 += c;
        utf16 += '\0';
    }
    std::string notCollada = threeArrays;
    notCollada.replace(notCollada.find("<COLLADA"), 8, "<KOLLADA");
    notCollada.replace(notCollada.rfind("</COLLADA"), 9, "</KOLLADA");
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"cut in the middle of an array", threeArrays.substr(0, threeArrays.size() / 2)},
        {"cut before the first array ends", threeArrays.substr(0, threeArrays.find("</float_array>") - 7)},
        {"a tag left open at the end", threeArrays + "<extra>"},
        {"not a COLLADA document", notCollada},
        {"UTF-16, converted before parsing", utf16},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = fcdtest::WriteFile("stops-early.dae", c.bytes);
        const Outcome serial = Load(path, false);
        EXPECT_FALSE(serial.threw);
        for (const size_t holdAt : {~size_t{0}, size_t{0}, size_t{1000}}) {
            SCOPED_TRACE(holdAt == ~size_t{0} ? "running free" : "held at number " + std::to_string(holdAt));
            ExpectNothingLeft(Load(path, true, {}, holdAt), serial, false);
        }
    }
}

// Whole imports of the benchmark's grids, large enough that the default thresholds put both the arrays
// and the vertices on two threads, against one thread; and with an allocation failing on either thread,
// the import fails or succeeds as a whole, with no thread left behind.
struct GridImport {
    int result = -1;
    std::string pool;
};

GridImport ImportGrid(const std::string& path, bool oneThread, Faults faults = {}, long* allocations = nullptr) {
    ImporterRig rig;
    if (rig.importer == nullptr) return {};
    ValueChannel* result = rig.LinkValue(SceneImporter::ResultOutputChild, -1);
    rig.LinkText(SceneImporter::FilePathChild, path.c_str());
    rig.LinkText(SceneImporter::PoolNameChild, "Scene");
    rig.LinkValue(SceneImporter::IndexInPoolChild, -1);
    rig.LinkValue(SceneImporter::ImportTypeChild, 1);
    rig.LinkValue(SceneImporter::ScaleFactorChild, 1);
    ImportPaths paths;
    if (oneThread) paths.parallelArraysFrom = paths.twoThreadVerticesFrom = ImportPaths::kNever;
    rig.importer->SetImportPaths(paths);
    {
        faults::Armed armed(faults.loading < 0 ? kCount : faults.loading, faults.other);
        rig.importer->CallChannel();
        if (allocations) *allocations = kCount - faults::g_loadingCountdown.load();
    }
    return {static_cast<int>(std::lround(result->GetValue())), DumpPoolJson(rig.engine, rig.scene)};
}

std::string GridFile(grid::Shape shape, int side) {
    const auto path = fcdtest::TempFolder() / (std::string("grid_") + grid::ShapeName(shape) + ".dae");
    FILE* out = std::fopen(path.string().c_str(), "wb");
    if (out == nullptr) return "";
    grid::WriteDocument(out, shape, side);
    std::fclose(out);
    return path.string();
}

TEST(TwoThreads, GridDocumentsImportAsOnOneThread) {
    // Sides giving about 1.3 MB: above the threshold for a second thread, and (shared) 36,864
    // distinct vertices, above the one for reading vertices on two.
    for (const auto& [shape, side] : {std::pair{grid::Shape::Separate, 120}, std::pair{grid::Shape::Shared, 191}}) {
        SCOPED_TRACE(grid::ShapeName(shape));
        const std::string path = GridFile(shape, side);
        ASSERT_FALSE(path.empty());
        ASSERT_GE(std::filesystem::file_size(path), size_t{1} << 20);
        const GridImport one = ImportGrid(path, true);
        ASSERT_EQ(one.result, 0);
        const GridImport two = ImportGrid(path, false);
        EXPECT_EQ(two.result, 0);
        EXPECT_TRUE(two.pool == one.pool) << "the pools differ";
        EXPECT_EQ(faults::g_othersAlive.load(), 0);

        // Failures spread over the import's allocations on the importing thread, and the first ones of
        // the second thread.
        long allocations = 0;
        ImportGrid(path, false, {-1, 0}, &allocations);
        ASSERT_GT(allocations, 10);
        for (long k = 1; k <= allocations; k += 1 + allocations / 3) {
            SCOPED_TRACE("importing thread, allocation " + std::to_string(k));
            const GridImport failed = ImportGrid(path, false, {k, 0});
            EXPECT_TRUE(failed.result == SceneImporter::CollectFailed || failed.result == 0) << failed.result;
            EXPECT_EQ(faults::g_othersAlive.load(), 0) << "a thread of the import outlived it";
        }
        for (long k = 1; k <= 2; ++k) {
            SCOPED_TRACE("second thread, allocation " + std::to_string(k));
            const GridImport failed = ImportGrid(path, false, {0, k});
            EXPECT_EQ(failed.result, 0);
            EXPECT_TRUE(failed.pool == one.pool) << "the pools differ";
            EXPECT_EQ(faults::g_othersAlive.load(), 0) << "a thread of the import outlived it";
        }
    }
}

}  // namespace
