// Hostile documents: a few kilobytes that ask for far more work than they hold. An import of any
// document allocates at most kBytesPerDocumentByte per byte of the file plus kFixedBytes, at its
// peak and in all; documents past the reader's work budget fail with "collect failed".
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "plugin/importer_rig.h"
#include "plugin/scene_importer.h"
#include "reader/collada_scene_reader.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with this macro, Clang through __has_feature; either route turns
// the heap counting on, and without both the figures stay at zero.
#define SCENE_HEAP_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SCENE_HEAP_HOOKS 1
#endif
#endif
#ifdef SCENE_HEAP_HOOKS
// The sanitizer runtime's allocator calls (GCC ships the runtime without their header).
extern "C" {
// Gives the size the block was requested with, so what OnFree subtracts matches what OnMalloc
// added.
size_t __sanitizer_get_allocated_size(const volatile void* pointer);
// Returns 0 when the hooks could not be installed, which g_hooksInstalled turns into false.
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
}
#endif

namespace {

// A document of 10,000 bytes may use 2,560,000 + 67,108,864 = 69,668,864 bytes at its peak; for
// small documents the fixed part decides.
constexpr size_t kBytesPerDocumentByte = 256;
constexpr size_t kFixedBytes = size_t{64} << 20;

// Bytes on the heap now, at the peak, and handed out in all, while counting is on.
struct HeapCounter {
    // The fields are atomic because the hooks run on whichever thread allocates. Starting off
    // keeps allocations made before a measurement out of the figures.
    std::atomic<bool> on{false};
    std::atomic<size_t> current{0};
    std::atomic<size_t> peak{0};
    // Grows with every counted allocation and never shrinks on a free, so it shows churn that the
    // peak hides.
    std::atomic<size_t> total{0};
};
HeapCounter g_heap;

#ifdef SCENE_HEAP_HOOKS
// Runs inside the allocator, so it must not allocate itself: that would call the hook again.
void OnMalloc(const volatile void*, size_t size) {
    if (!g_heap.on.load(std::memory_order_relaxed)) return;
    // fetch_add returns the value before the addition; adding size gives the level this allocation
    // reached, even if other threads change the counter meanwhile.
    const size_t now = g_heap.current.fetch_add(size) + size;
    g_heap.total.fetch_add(size);
    size_t peak = g_heap.peak.load();
    // Raises the peak only while this level is above it. A failed exchange reloads `peak`, so the
    // loop ends once this thread has stored its level or another has stored one at least as high.
    while (now > peak && !g_heap.peak.compare_exchange_weak(peak, now)) {
    }
}
void OnFree(const volatile void* pointer) {
    if (!g_heap.on.load(std::memory_order_relaxed) || pointer == nullptr) return;
    // Has to be asked while the block still exists; the free hook is called before the memory is
    // released.
    const size_t size = __sanitizer_get_allocated_size(pointer);
    // Blocks from before counting started may be freed now: never let the count wrap.
    size_t now = g_heap.current.load();
    // With 100 bytes counted, freeing an older block of 300 leaves 0. A failed exchange reloads
    // `now`, and the clamped difference is worked out again from the fresh value.
    while (!g_heap.current.compare_exchange_weak(now, now > size ? now - size : 0)) {
    }
}
// Initialised before main runs, so the hooks are in place for every test, idle until Import sets
// g_heap.on.
const bool g_hooksInstalled = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
#else
const bool g_hooksInstalled = false;
#endif

// Import fills this by position, so the order of the fields matters.
struct ImportFigures {
    float result = -1;
    size_t peakBytes = 0;
    size_t totalBytes = 0;
};

// Imports one file through a fresh rig and measures only the CallChannel call; building the rig
// and linking its channels happen before counting starts.
ImportFigures Import(const std::string& path, int layout) {
    ImporterRig rig;
    rig.LinkValue(SceneImporter::ImportTypeChild, static_cast<float>(layout));
    ValueChannel* result = rig.LinkValue(SceneImporter::ResultOutputChild, 0);
    rig.LinkText(SceneImporter::FilePathChild, path.c_str());
    rig.LinkText(SceneImporter::PoolNameChild, "Scene");
    SceneImporter* importer = rig.importer;

    // The counters are cleared before the flag goes up, so the peak is measured from the level at
    // the start of the import and nothing carries over from the previous one.
    g_heap.current = 0;
    g_heap.peak = 0;
    g_heap.total = 0;
    g_heap.on = true;
    importer->CallChannel();
    g_heap.on = false;
    return {result->GetValue(), g_heap.peak.load(), g_heap.total.load()};
}

// Wraps the parts in the smallest complete document: the libraries go in as given, the nodes
// become the content of the single visual scene that the scene element instances.
std::string Document(const std::string& libraries, const std::string& nodes) {
    return R"(<?xml version="1.0"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">)" +
           libraries + R"(<library_visual_scenes><visual_scene id="vs">)" + nodes +
           R"(</visual_scene></library_visual_scenes><scene><instance_visual_scene url="#vs"/></scene></COLLADA>)";
}

std::string Repeat(int count, const std::function<std::string(int)>& item) {
    std::string out;
    for (int i = 0; i < count; ++i) out += item(i);
    return out;
}

// Each number is followed by a space, the last one too, so lists can be joined without running
// together.
std::string Numbers(int count, const std::function<std::string(int)>& number) {
    return Repeat(count, [&](int i) { return number(i) + " "; });
}

// `count` goes only into the float_array; the accessor's attributes are pasted in as given, so a
// case can claim a count, stride or offset that the array does not back. The array's id is the
// source's id plus "a".
std::string FloatSource(const std::string& id, int count, const std::string& values, const std::string& accessor) {
    return "<source id=\"" + id + "\"><float_array id=\"" + id + "a\" count=\"" + std::to_string(count) + "\">" +
           values + "</float_array><technique_common><accessor source=\"#" + id + "a\" " + accessor +
           "/></technique_common></source>";
}

// One sampler driving the Z rotation angle of `nodes` nodes.
std::string SharedSampler(int keys, int nodes, const std::string& outputs) {
    // Key times are 0, 1, 2 and so on, one per key, so they rise strictly.
    const std::string times = Numbers(keys, [](int i) { return std::to_string(i); });
    // The text grows with keys plus nodes, the work with keys times nodes: 2000 keys on 600 nodes
    // make 1,200,000 keys to apply.
    const std::string animation =
        "<library_animations><animation id=\"a\">" +
        FloatSource("t", keys, times, "count=\"" + std::to_string(keys) + "\"") +
        FloatSource("o", keys, outputs, "count=\"" + std::to_string(keys) + "\"") +
        "<sampler id=\"s\"><input semantic=\"INPUT\" source=\"#t\"/><input semantic=\"OUTPUT\" "
        "source=\"#o\"/></sampler>" +
        Repeat(nodes, [](int i) { return "<channel source=\"#s\" target=\"n" + std::to_string(i) + "/r.ANGLE\"/>"; }) +
        "</animation></library_animations>";
    // Node ids and the rotation's sid must match the channel targets above, such as "n0/r.ANGLE";
    // otherwise the sampler would drive nothing.
    return Document(animation, Repeat(nodes, [](int i) {
                        return "<node id=\"n" + std::to_string(i) +
                               "\" name=\"n\"><rotate sid=\"r\">0 0 1 0</rotate></node>";
                    }));
}

// A mesh of `triangles` triangles whose group is `group` (with %P% for the index list).
std::string Mesh(int triangles, const std::string& accessor, const std::string& inputs, const std::string& extra = "") {
    // Every corner has its own position: 100 triangles give 300 corners, 900 floats and the
    // indices 0 to 299. `extra` lands in the same mesh after the main group, so its groups can
    // refer to "#v" and "#p" as well.
    const int corners = triangles * 3;
    return "<library_geometries><geometry id=\"g\"><mesh>" +
           FloatSource("p", corners * 3, Numbers(corners * 3, [](int i) { return std::to_string(i % 7); }), accessor) +
           "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#p\"/></vertices>" +
           "<triangles material=\"m\" count=\"" + std::to_string(triangles) + "\">" + inputs + "<p>" +
           Numbers(corners, [](int i) { return std::to_string(i); }) + "</p></triangles>" + extra +
           "</mesh></geometry></library_geometries>";
}

const std::string kVertexInput = "<input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>";
// The symbol has to equal the groups' material "m". Its target "#none" matches no id that these
// builders write.
const std::string kMeshInstance =
    "<instance_geometry url=\"#g\"><bind_material><technique_common><instance_material symbol=\"m\" "
    "target=\"#none\"/></technique_common></bind_material></instance_geometry>";

// Node instances doubling at every level down to one mesh.
std::string BranchingMesh(int levels, int triangles) {
    std::string nodes = "<library_nodes>";
    // Each level adds one node of text but doubles the placements: 14 levels make 2^14 = 16,384
    // placements, and with 100 triangles each 1,638,400 triangles. The last id, "L14" here, is the
    // node that holds the mesh.
    for (int i = 0; i < levels; ++i) {
        const std::string next = "#L" + std::to_string(i + 1);
        nodes += "<node id=\"L" + std::to_string(i) + "\" name=\"L\"><instance_node url=\"" + next +
                 "\"/><instance_node url=\"" + next + "\"/></node>";
    }
    nodes += "<node id=\"L" + std::to_string(levels) + "\" name=\"M\">" + kMeshInstance + "</node></library_nodes>";
    return Document(
        Mesh(triangles, "count=\"" + std::to_string(triangles * 3) + "\" stride=\"3\"", kVertexInput) + nodes,
        "<node id=\"top\" name=\"Top\"><instance_node url=\"#L0\"/></node>");
}

struct HostileCase {
    const char* label;
    std::string document;
    // Handed to the importer as its import type.
    int layout;
    float result;  // 0 success, 4 collect failed (past the work budget)
};

// Two kinds of document: those expecting 4 multiply real work past the budget, while those
// expecting 0 must still import within the bound, although most of them carry figures far beyond
// their data.
std::vector<HostileCase> HostileCases() {
    // 100 triangles have 300 corners, so this accessor fits its 900 floats exactly; the cases
    // using it put the oddity in an extra group instead.
    const std::string stride3 = "count=\"300\" stride=\"3\"";
    return {
        {"key count times animated nodes", SharedSampler(2000, 600, Numbers(2000, [](int) { return "0"; })), 3, 4},
        {"extra samples for large turns", SharedSampler(2, 1500, "0 1e30"), 3, 4},
        {"instance chain of a mesh, merged", BranchingMesh(14, 100), 0, 4},
        {"instance chain of a mesh, separate", BranchingMesh(14, 100), 1, 4},
        {"names needing unique suffixes",
         Document(Mesh(1, "count=\"3\" stride=\"3\"", kVertexInput),
                  Repeat(4000, [](int) { return "<node name=\"n\">" + kMeshInstance + "</node>"; })),
         1, 0},
        {"accessor count far beyond the data",
         Document(Mesh(100, "count=\"4000000000\" stride=\"3\"", kVertexInput),
                  "<node name=\"a\">" + kMeshInstance + "</node>"),
         1, 0},
        {"huge stride",
         Document(Mesh(100, "count=\"1\" stride=\"65535\"", kVertexInput),
                  "<node name=\"a\">" + kMeshInstance + "</node>"),
         1, 0},
        {"offset past the array",
         Document(Mesh(100, "count=\"300\" stride=\"3\" offset=\"4000000000\"", kVertexInput),
                  "<node name=\"a\">" + kMeshInstance + "</node>"),
         1, 0},
        {"input offsets far past the inputs",
         Document(
             Mesh(100, stride3, kVertexInput,
                  Repeat(
                      3000,
                      [](int) {
                          // Offset 65535 implies 65,536 indices per corner, 196,608 per triangle,
                          // against three in the list. Any buffer sized by the offset would be
                          // paid for 3000 times.
                          return "<triangles material=\"m\" count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" "
                                 "offset=\"0\"/>"
                                 "<input semantic=\"NORMAL\" source=\"#p\" offset=\"65535\"/><p>0 0 0</p></triangles>";
                      })),
             "<node name=\"a\">" + kMeshInstance + "</node>"),
         1, 0},
        {"vcount adding up far beyond the indices",
         Document(Mesh(100, stride3, kVertexInput,
                       "<polylist material=\"m\" count=\"3\">" + kVertexInput +
                           "<vcount>4000000000 4000000000 3</vcount><p>0 1 2</p></polylist>"),
                  "<node name=\"a\">" + kMeshInstance + "</node>"),
         1, 0},
    };
}

}  // namespace

TEST(BoundedWork, HostileDocumentsStayWithinTheWrittenBound) {
    if (!g_hooksInstalled) GTEST_SKIP() << "heap figures need the sanitizer build";
    // The process id keeps test processes running at the same time out of each other's files.
    const auto folder = std::filesystem::temp_directory_path() / ("bounded_work_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    for (const HostileCase& c : HostileCases()) {
        SCOPED_TRACE(c.label);
        const auto path = folder / "hostile.dae";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // Import reads it. Each case overwrites the last one's file, and binary mode keeps its
        // size equal to document.size().
        std::ofstream(path, std::ios::binary) << c.document;
        const size_t bound = kBytesPerDocumentByte * c.document.size() + kFixedBytes;
        const ImportFigures figures = Import(path.string(), c.layout);
        // Expectations rather than assertions, so one failing case neither stops the others nor
        // skips the clean-up.
        EXPECT_EQ(figures.result, c.result);
        EXPECT_LE(figures.peakBytes, bound) << c.document.size() << " bytes of document";
        // The total includes blocks freed again at once, so it is allowed four times the peak's
        // bound.
        EXPECT_LE(figures.totalBytes, 4 * bound) << c.document.size() << " bytes of document";
        // A total of zero would mean nothing was counted, and the two upper bounds would then hold
        // without proving anything.
        EXPECT_GT(figures.totalBytes, 0u);
    }
    std::filesystem::remove_all(folder);
}

// Groups whose inputs share one index list remember, per index of the positions, the vertex it became,
// while each group is read: that list is as long as the positions, so it must go after its group, or a
// mesh of many material groups over one large source holds one per group.
TEST(BoundedWork, GroupsOverOneLargeSourceHoldOneGroupsCornerSlotsAtATime) {
    if (!g_hooksInstalled) GTEST_SKIP() << "heap figures need the sanitizer build";
    const int triangles = 20000, groups = 300;
    // 300 groups times 60,000 positions times 4 bytes is 72,000,000 bytes; one group's list takes
    // 240,000. Starting from size_t keeps the product out of int arithmetic.
    const size_t slotsOfAllGroups = size_t{groups} * triangles * 3 * sizeof(uint32_t);
    const std::string document = Document(
        Mesh(triangles, "count=\"" + std::to_string(triangles * 3) + "\" stride=\"3\"", kVertexInput,
             Repeat(groups,
                    [](int) {
                        return "<triangles material=\"m\" count=\"1\">" + kVertexInput + "<p>0 1 2</p></triangles>";
                    })),
        "<node name=\"a\">" + kMeshInstance + "</node>");
    const auto path = std::filesystem::temp_directory_path() / ("corner_slots_" + std::to_string(::getpid()) + ".dae");
    std::ofstream(path, std::ios::binary) << document;
    const ImportFigures figures = Import(path.string(), 1);
    std::filesystem::remove(path);
    EXPECT_EQ(figures.result, 0.0f);
    // The limit is 18,000,000 bytes for the whole import: ample for one list at a time, far too
    // little for all 300.
    EXPECT_LT(figures.peakBytes, slotsOfAllGroups / 4) << document.size() << " bytes of document";
}

// Real files stay well inside the budget and the bound: nothing of theirs is refused.
TEST(BoundedWork, RealFilesImportWithinTheBound) {
    const std::string files[] = {
        std::string(SCENE_EXAMPLES) + "/showcase.dae",
        std::string(SCENE_ASSIMP_MODELS) + "/anims_with_full_rotations_between_keys.DAE",
        std::string(SCENE_ASSIMP_MODELS) + "/duck.dae",
        std::string(SCENE_ASSIMP_MODELS) + "/teapot_instancenodes.DAE",
    };
    for (const std::string& file : files) {
        // A file that is absent is passed over without a failure.
        if (!std::filesystem::exists(file)) continue;
        const size_t bound = kBytesPerDocumentByte * std::filesystem::file_size(file) + kFixedBytes;
        for (int layout = 0; layout < 4; ++layout) {
            SCOPED_TRACE(file + " layout " + std::to_string(layout));
            const ImportFigures figures = Import(file, layout);
            EXPECT_EQ(figures.result, 0.0f);
            // Without the hooks the peak stays 0 and the check would say nothing; the results
            // above are still checked, so this test does not skip in ordinary builds.
            if (g_hooksInstalled) {
                EXPECT_LE(figures.peakBytes, bound);
            }
        }
    }
}
