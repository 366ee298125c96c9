// The import's shortcuts (one vertex record per distinct tuple of source indices, welding once per
// distinct vertex, float arrays parsed and vertices read on a second thread, here for every file however
// small) against the straightforward path (a record per corner, every corner hashed, every array parsed
// by the loading thread): the pool and the outputs must come out the same, byte for byte, in every layout.

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/grid_documents.h"
#include "builder/host_scene_builder.h"
#include "platform/fcollada/FCollada.h"
#include "platform/fcollada/fast_loader/fcd_array_prefetch.h"
#include "plugin/importer_rig.h"
#include "plugin/scene_importer.h"
#include "reader/collada_scene_reader.h"

namespace {

struct Imported {
    int result = -1;
    std::string outputs;
    std::string pool;
};

Imported Import(const std::string& file, int type, bool straightforward) {
    ImporterRig rig;
    if (rig.importer == nullptr) return {};
    SceneImporter* importer = rig.importer;
    TextChannel* outputs[3] = {rig.LinkText(SceneImporter::ObjectsOutputChild, nullptr),
                               rig.LinkText(SceneImporter::LightsOutputChild, nullptr),
                               rig.LinkText(SceneImporter::CamerasOutputChild, nullptr)};
    ValueChannel* result = rig.LinkValue(SceneImporter::ResultOutputChild, -1);
    rig.LinkText(SceneImporter::FilePathChild, file.c_str());
    rig.LinkText(SceneImporter::PoolNameChild, "Scene");
    rig.LinkValue(SceneImporter::IndexInPoolChild, -1);
    rig.LinkValue(SceneImporter::ImportTypeChild, static_cast<float>(type));
    rig.LinkValue(SceneImporter::ScaleFactorChild, 1);
    importer->SetImportPaths(straightforward ? ImportPaths::Straightforward() : ImportPaths::EveryShortcut());
    importer->CallChannel();

    Imported imported;
    imported.result = static_cast<int>(std::lround(result->GetValue()));
    for (TextChannel* output : outputs)
        imported.outputs += std::string(output->GetText() ? output->GetText() : "") + "|";
    imported.pool = DumpPoolJson(rig.engine, rig.scene);
    return imported;
}

void ExpectSamePools(const std::string& file) {
    for (int type = 0; type < 4; ++type) {
        SCOPED_TRACE(file + " --type " + std::to_string(type));
        const Imported fast = Import(file, type, false);
        const Imported plain = Import(file, type, true);
        EXPECT_EQ(fast.result, plain.result);
        EXPECT_EQ(fast.outputs, plain.outputs);
        // Compared as a whole; on a difference, show where it starts rather than two long documents.
        const auto mismatch = std::mismatch(fast.pool.begin(), fast.pool.end(), plain.pool.begin(), plain.pool.end());
        if (mismatch.first != fast.pool.end() || mismatch.second != plain.pool.end()) {
            const size_t at = static_cast<size_t>(mismatch.first - fast.pool.begin());
            const size_t from = at > 200 ? at - 200 : 0;
            ADD_FAILURE() << "pools differ at byte " << at << "\nshortcuts: " << fast.pool.substr(from, 400)
                          << "\nstraightforward: " << plain.pool.substr(from, 400);
        }
    }
}

std::string WriteTemp(const std::string& name, const std::string& content) {
    const auto path =
        std::filesystem::temp_directory_path() / ("import_paths_test_" + std::to_string(::getpid()) + "_" + name);
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
}

std::string Source(const std::string& id, const std::string& values, int count, int stride) {
    static const char* kParams[] = {"<param name=\"X\" type=\"float\"/>", "<param name=\"Y\" type=\"float\"/>",
                                    "<param name=\"Z\" type=\"float\"/>"};
    std::string params;
    for (int c = 0; c < stride; ++c) params += kParams[c];
    return "<source id=\"" + id + "\"><float_array id=\"" + id + "-a\" count=\"" + std::to_string(count * stride) +
           "\">" + values + "</float_array><technique_common><accessor source=\"#" + id + "-a\" count=\"" +
           std::to_string(count) + "\" stride=\"" + std::to_string(stride) + "\">" + params +
           "</accessor></technique_common></source>\n";
}

// Groups of every index shape: inputs sharing one index (with corners repeated), inputs with their own
// indices (repeated tuples, and distinct tuples whose values are equal), polygons with a concave one and
// with a hole, several groups on one material, groups no instance binds, faces with indices beyond a
// source, two texture sets, a second geometry with the same corners indexed differently, and nodes with
// several placements, a mirrored one and two instances on one node.
std::string IndexShapesDocument() {
    // Positions 6 and 7 repeat 0 and 1, 9 to 12 ring a hole in the square 0 to 3; normals 3 and 6
    // repeat normal 0.
    const std::string positions =
        "0 0 0  1 0 0  1 1 0  0 1 0  2 0 0.5  2 1 0.5  0 0 0  1 0 0  0.5 0.4 0  "
        "0.25 0.25 0  0.75 0.25 0  0.75 0.75 0  0.25 0.75 0";
    const std::string normals =
        "0 0 1  0 0.6 0.8  0.6 0 0.8  0 0 1  0 0.8 0.6  0.8 0 0.6  0 0 1  0 -0.6 0.8  -0.6 0 0.8";
    const std::string uvs = "0 0  1 0  1 1  0 1  0.5 0.5  0.25 0  0 0.25  1 0.5  0.5 1";
    auto mesh = [&](const std::string& id, const std::string& groups) {
        return "<geometry id=\"" + id + "\" name=\"" + id + "\"><mesh>\n" + Source(id + "-p", positions, 13, 3) +
               Source(id + "-n", normals, 9, 3) + Source(id + "-t", uvs, 9, 2) + "<vertices id=\"" + id +
               "-v\"><input semantic=\"POSITION\" source=\"#" + id + "-p\"/></vertices>\n" + groups +
               "</mesh></geometry>\n";
    };
    auto shared = [](const std::string& id, const std::string& material, const std::string& p, int count) {
        return "<triangles count=\"" + std::to_string(count) + "\" material=\"" + material +
               "\"><input semantic=\"VERTEX\" source=\"#" + id +
               "-v\" offset=\"0\"/>"
               "<input semantic=\"NORMAL\" source=\"#" +
               id +
               "-n\" offset=\"0\"/>"
               "<input semantic=\"TEXCOORD\" source=\"#" +
               id +
               "-t\" offset=\"0\" set=\"0\"/>"
               "<input semantic=\"TEXCOORD\" source=\"#" +
               id + "-t\" offset=\"0\" set=\"1\"/><p>" + p + "</p></triangles>\n";
    };
    auto separate = [](const std::string& id, const std::string& material, const std::string& vcount,
                       const std::string& p, int count) {
        return "<polylist count=\"" + std::to_string(count) + "\" material=\"" + material +
               "\"><input semantic=\"VERTEX\" source=\"#" + id +
               "-v\" offset=\"0\"/>"
               "<input semantic=\"NORMAL\" source=\"#" +
               id +
               "-n\" offset=\"1\"/>"
               "<input semantic=\"TEXCOORD\" source=\"#" +
               id + "-t\" offset=\"2\" set=\"0\"/><vcount>" + vcount + "</vcount><p>" + p + "</p></polylist>\n";
    };
    // Positions only, one index list: a polygon with a hole beside a plain one.
    auto holed = [](const std::string& id, const std::string& material) {
        return "<polygons count=\"2\" material=\"" + material + "\"><input semantic=\"VERTEX\" source=\"#" + id +
               "-v\" offset=\"0\"/><ph><p>0 1 2 3</p><h>9 12 11 10</h></ph><p>1 4 5 2</p></polygons>\n";
    };
    // Index 13 lies beyond the positions and 9 beyond the normals: those faces are dropped.
    // "green" is bound by no instance, so its groups wear the default material.
    const std::string a = shared("a", "red", "0 1 2  0 2 3  1 4 5  1 5 2  3 3 2", 5) +
                          separate("a", "blue", "4 5 3",
                                   "0 0 0 1 1 1 2 2 2 3 3 3   0 0 0 1 1 1 8 2 4 2 2 2 3 3 3   6 3 0 7 0 1 1 3 1", 3) +
                          shared("a", "red", "4 5 2  2 1 4", 2) +
                          separate("a", "blue", "3 3", "0 0 0 1 1 1 2 2 2  0 0 0 1 1 1 2 2 2", 2) +
                          shared("a", "green", "0 1 2  2 1 13  2 3 0  3 2 1", 4) + holed("a", "red") +
                          holed("a", "green") +
                          separate("a", "green", "3 3 3", "0 0 0 1 1 1 2 2 2  0 0 0 1 9 1 2 2 2  2 2 2 3 3 3 0 0 0", 3);
    // The same corners as geometry a's first group, through the repeated positions and normals.
    const std::string b = separate("b", "red", "3 3 3 3 3",
                                   "6 3 0 7 0 1 2 1 2  0 0 0 2 1 2 3 2 3  "
                                   "1 0 1 4 1 4 5 2 5  7 0 1 5 2 5 2 1 2  3 3 3 3 0 3 2 1 2",
                                   5);
    auto material = [](const std::string& id, const std::string& color) {
        return "<effect id=\"" + id + "-fx\"><profile_COMMON><technique sid=\"t\"><lambert><diffuse><color>" + color +
               "</color></diffuse></lambert></technique></profile_COMMON></effect>";
    };
    auto instance = [](const std::string& geometry) {
        return "<instance_geometry url=\"#" + geometry +
               "\"><bind_material><technique_common>"
               "<instance_material symbol=\"red\" target=\"#red\"/><instance_material symbol=\"blue\" "
               "target=\"#blue\"/>"
               "</technique_common></bind_material></instance_geometry>";
    };
    return "<?xml version=\"1.0\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">"
           "<asset><unit meter=\"1\"/><up_axis>Y_UP</up_axis></asset>\n<library_effects>" +
           material("red", "1 0 0 1") + material("blue", "0 0 1 1") +
           "</library_effects><library_materials><material id=\"red\"><instance_effect url=\"#red-fx\"/></material>"
           "<material id=\"blue\"><instance_effect url=\"#blue-fx\"/></material></library_materials>\n"
           "<library_geometries>" +
           mesh("a", a) + mesh("b", b) +
           "</library_geometries>\n<library_visual_scenes><visual_scene id=\"s\" name=\"Root\">"
           "<node id=\"n1\" name=\"Plain\">" +
           instance("a") +
           "</node>"
           "<node id=\"n2\" name=\"Moved\"><translate>3 0 0</translate>" +
           instance("a") +
           "</node>"
           "<node id=\"n3\" name=\"Mirrored\"><scale>-1 1 1</scale>" +
           instance("a") +
           "</node>"
           "<node id=\"n4\" name=\"Twice\"><translate>0 2 0</translate>" +
           instance("a") + instance("b") +
           "</node>"
           "<node id=\"n5\" name=\"Reindexed\"><translate>0 0 2</translate>" +
           instance("b") + "<node id=\"n6\" name=\"Child\"><rotate>0 1 0 90</rotate>" + instance("a") +
           "</node></node>"
           "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#s\"/></scene></COLLADA>\n";
}

TEST(ImportPaths, GeneratedIndexShapesGiveTheSamePool) {
    const std::string file = WriteTemp("index_shapes.dae", IndexShapesDocument());
    // The document must import, so that the comparison is not between two empty pools.
    const Imported fast = Import(file, 1, false);
    ASSERT_EQ(fast.result, 0);
    EXPECT_NE(fast.outputs.find("Twice"), std::string::npos) << fast.outputs;
    EXPECT_NE(fast.pool.find("Plain -> DefaultMaterial"), std::string::npos) << "the unbound groups are missing";
    ExpectSamePools(file);
    std::filesystem::remove(file);
}

// Arrays the second thread hands over when the file is loaded as the shortcuts load it.
size_t ArraysFromSecondThread(const std::string& file) {
    fcd::PrefetchHooks hooks;
    FCollada::Initialize();
    std::unique_ptr<FCDocument> document(FCollada::NewTopDocument());
    document->parallelArraysFrom = ImportPaths::EveryShortcut().parallelArraysFrom;
    document->prefetchHooks = &hooks;
    FCollada::LoadDocumentFromFile(document.get(), file.c_str());
    FCollada::Release();
    return hooks.taken;
}

TEST(ImportPaths, BenchmarkGridsGiveTheSamePool) {
    for (const grid::Shape shape : {grid::Shape::Separate, grid::Shape::Shared}) {
        const std::string file =
            (std::filesystem::temp_directory_path() /
             ("import_paths_test_" + std::to_string(::getpid()) + "_grid_" + grid::ShapeName(shape) + ".dae"))
                .string();
        FILE* out = std::fopen(file.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        grid::WriteDocument(out, shape, 24);
        std::fclose(out);
        ExpectSamePools(file);
        EXPECT_GT(ArraysFromSecondThread(file), 0u) << "no array was parsed on the second thread";
        std::filesystem::remove(file);
    }
}

// Grids past some tens of thousands of vertices, where different corners' 32-bit weld keys collide:
// each grid point must stay one vertex of its own, and every triangle must join neighbouring points.
TEST(ImportPaths, GridsKeepEveryVertex) {
    for (const grid::Shape shape : {grid::Shape::Separate, grid::Shape::Shared})
        for (const int side : {250, 600}) {
            const std::string file = (std::filesystem::temp_directory_path() /
                                      ("import_paths_test_" + std::to_string(::getpid()) + "_weld_" +
                                       grid::ShapeName(shape) + std::to_string(side) + ".dae"))
                                         .string();
            FILE* out = std::fopen(file.c_str(), "wb");
            ASSERT_NE(out, nullptr);
            grid::WriteDocument(out, shape, side);
            std::fclose(out);
            for (const bool straightforward : {false, true}) {
                SCOPED_TRACE(std::string(grid::ShapeName(shape)) + " " + std::to_string(side) +
                             (straightforward ? " straightforward" : " shortcuts"));
                std::vector<ImportedObject> objects;
                {
                    ColladaSceneReader reader;
                    reader.SetPaths(straightforward ? ImportPaths::Straightforward() : ImportPaths::EveryShortcut());
                    ASSERT_TRUE(reader.Load(file.c_str()));
                    reader.SetImportType(0);
                    reader.SetScaleFactor(1);
                    reader.SetUpAxis(0, 0, 1);
                    ASSERT_EQ(reader.CollectObjects(objects), CollectStatus::Collected);
                }
                ASSERT_FALSE(objects.empty());
                ImportedObject& mesh = objects[0];
                WeldVertices(mesh, straightforward ? WeldMethod::EveryCorner : WeldMethod::DistinctVertices);
                EXPECT_EQ(mesh.vertices.size(), size_t(side + 1) * size_t(side + 1));
                ASSERT_EQ(mesh.triangles.size(), size_t{2} * size_t(side) * size_t(side));
                // A quad's diagonal is the longest edge a triangle of the grid may have, across the grid's
                // plane (the document's x and y, the host's x and z).
                const float longest = 0.0137f * 1.4143f * 1.001f;
                size_t stretched = 0;
                for (const ImportedTriangle& t : mesh.triangles)
                    for (int q = 0; q < 3; ++q) {
                        const D3DXVECTOR3& a = mesh.vertices[t.indices[q]].position;
                        const D3DXVECTOR3& b = mesh.vertices[t.indices[(q + 1) % 3]].position;
                        const float dx = a.x - b.x, dz = a.z - b.z;
                        if (std::sqrt(dx * dx + dz * dz) > longest) ++stretched;
                    }
                EXPECT_EQ(stretched, 0u) << "edges reaching across the grid";
            }
            std::filesystem::remove(file);
        }
}

std::vector<std::string> ExampleAndExporterFiles() {
    std::vector<std::string> files{SCENE_EXAMPLES "/showcase.dae"};
    // The small documents of faults met in real files (repeated ids, numbers beyond float, ...) too.
    for (const char* folder : {SCENE_ASSIMP_MODELS, SCENE_TEST_CASES}) {
        std::error_code error;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
            std::string extension = entry.path().extension().string();
            std::transform(extension.begin(), extension.end(), extension.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            if (entry.is_regular_file() && extension == ".dae") files.push_back(entry.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(ImportPaths, ExporterFilesArePresent) {
    EXPECT_GT(ExampleAndExporterFiles().size(), 10u) << "the assimp-testmodels documents are missing";
}

class ImportPathsFile : public ::testing::TestWithParam<std::string> {};

TEST_P(ImportPathsFile, GivesTheSamePool) { ExpectSamePools(GetParam()); }

INSTANTIATE_TEST_SUITE_P(ExampleAndExporterFiles, ImportPathsFile, ::testing::ValuesIn(ExampleAndExporterFiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = std::filesystem::path(info.param).filename().string();
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

}  // namespace
