// Exports of the example scene and of every assimp-testmodels COLLADA document and archive, in the four
// layouts: each passes the Khronos validator, its meshes hold exactly the pool's positions and triangles,
// and every image the host loaded arrives.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/gltf/gltf_test_support.h"

namespace {

using namespace gltf_test;

std::vector<std::string> Documents() {
    std::vector<std::string> documents = {std::string(SCENE_EXAMPLES) + "/showcase.dae"};
    std::vector<std::string> models;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(SCENE_ASSIMP_MODELS, error)) {
        std::string extension = entry.path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
        if (extension == ".dae" || extension == ".zae") models.push_back(entry.path().string());
    }
    std::sort(models.begin(), models.end());
    documents.insert(documents.end(), models.begin(), models.end());
    return documents;
}

std::string CaseName(const testing::TestParamInfo<std::string>& info) {
    std::string name = std::filesystem::path(info.param).stem().string();
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name + "_" + std::to_string(info.index);
}

// The triangles of a pool's vertex data whose three corners lie in its vertex list, as the export keeps them.
std::vector<std::array<int, 3>> SoundTriangles(const nlohmann::json& state) {
    const auto& indices = state["indices"];
    const size_t vertices = state["positions"].size();
    std::vector<std::array<int, 3>> triangles;
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        std::array<int, 3> corners{indices[t].get<int>(), indices[t + 1].get<int>(), indices[t + 2].get<int>()};
        if (std::all_of(corners.begin(), corners.end(),
                        [&](int i) { return i >= 0 && static_cast<size_t>(i) < vertices; })) {
            triangles.push_back(corners);
        }
    }
    return triangles;
}

// The world transform of every node of the default scene.
std::map<int, std::array<double, 16>> WorldTransforms(const tinygltf::Model& model) {
    auto local = [](const tinygltf::Node& node) {
        std::array<double, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        if (node.matrix.size() == 16) {
            std::copy(node.matrix.begin(), node.matrix.end(), m.begin());
            return m;
        }
        const double x = node.rotation.size() == 4 ? node.rotation[0] : 0,
                     y = node.rotation.size() == 4 ? node.rotation[1] : 0,
                     z = node.rotation.size() == 4 ? node.rotation[2] : 0,
                     w = node.rotation.size() == 4 ? node.rotation[3] : 1;
        const double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                                {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                                {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
        for (int row = 0; row < 3; ++row) {
            for (int col = 0; col < 3; ++col)
                m[4 * col + row] = r[row][col] * (node.scale.size() == 3 ? node.scale[col] : 1);
            m[12 + row] = node.translation.size() == 3 ? node.translation[row] : 0;
        }
        return m;
    };
    std::map<int, std::array<double, 16>> world;
    std::vector<std::pair<int, std::array<double, 16>>> pending;
    for (int root : model.scenes.at(0).nodes)
        pending.push_back({root, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}});
    while (!pending.empty()) {
        auto [index, above] = pending.back();
        pending.pop_back();
        const auto own = local(model.nodes.at(index));
        std::array<double, 16> m{};
        for (int c = 0; c < 4; ++c) {
            for (int r = 0; r < 4; ++r) {
                for (int k = 0; k < 4; ++k) m[4 * c + r] += above[4 * k + r] * own[4 * c + k];
            }
        }
        world[index] = m;
        for (int child : model.nodes.at(index).children) pending.push_back({child, m});
    }
    return world;
}

// Every primitive names the vertex data it came from: its positions are the pool's with z negated, its
// triangles the pool's with the corners taken the other way round (and back again under a node whose placement
// mirrors, where glTF turns the fronts over), and no vertex data with a triangle is missing.
void ExpectSameGeometry(const nlohmann::json& pool, const tinygltf::Model& model, const std::string& label) {
    std::map<int, const nlohmann::json*> vertexData;
    for (const auto& channel : pool["channels"]) {
        if (channel["kind"] == "VertexData") vertexData[channel["id"].get<int>()] = &channel["state"];
    }
    std::set<int> mirrored;
    for (const auto& [index, m] : WorldTransforms(model)) {
        const tinygltf::Node& node = model.nodes[index];
        const double det = m[0] * (m[5] * m[10] - m[9] * m[6]) - m[4] * (m[1] * m[10] - m[9] * m[2]) +
                           m[8] * (m[1] * m[6] - m[5] * m[2]);
        if (node.mesh >= 0 && node.skin < 0 && det < 0) mirrored.insert(node.mesh);
    }
    std::map<int, int> exported;
    for (size_t meshIndex = 0; meshIndex < model.meshes.size(); ++meshIndex) {
        const tinygltf::Mesh& mesh = model.meshes[meshIndex];
        for (const tinygltf::Primitive& primitive : mesh.primitives) {
            ASSERT_TRUE(primitive.extras.Has("vertexData")) << label << " mesh " << mesh.name;
            const int id = primitive.extras.Get("vertexData").GetNumberAsInt();
            ASSERT_EQ(vertexData.count(id), 1u) << label << " names vertex data #" << id;
            ++exported[id];
            const nlohmann::json& state = *vertexData[id];

            const auto positions = Elements<float>(model, primitive.attributes.at("POSITION"), 3);
            ASSERT_EQ(positions.size(), 3 * state["positions"].size()) << label << " #" << id;
            for (size_t v = 0; v < state["positions"].size(); ++v) {
                const auto& p = state["positions"][v];
                ASSERT_EQ(positions[3 * v], p[0].get<float>()) << label << " #" << id << " vertex " << v;
                ASSERT_EQ(positions[3 * v + 1], p[1].get<float>()) << label << " #" << id << " vertex " << v;
                ASSERT_EQ(positions[3 * v + 2], -p[2].get<float>()) << label << " #" << id << " vertex " << v;
            }

            const auto triangles = SoundTriangles(state);
            const auto corners = Elements<uint32_t>(model, primitive.indices, 1);
            ASSERT_EQ(corners.size(), 3 * triangles.size()) << label << " #" << id;
            for (size_t t = 0; t < triangles.size(); ++t) {
                const std::array<int, 3> expected =
                    mirrored.count(static_cast<int>(meshIndex)) > 0
                        ? triangles[t]
                        : std::array<int, 3>{triangles[t][0], triangles[t][2], triangles[t][1]};
                const std::array<int, 3> seen{static_cast<int>(corners[3 * t]), static_cast<int>(corners[3 * t + 1]),
                                              static_cast<int>(corners[3 * t + 2])};
                ASSERT_EQ(seen, expected) << label << " #" << id << " triangle " << t;
            }
        }
    }
    for (const auto& [id, state] : vertexData) {
        if (!SoundTriangles(*state).empty()) {
            EXPECT_GE(exported[id], 1) << label << ": vertex data #" << id << " not exported";
        }
    }
}

// Every image file the host found is in the asset, and no note speaks of a texture.
void ExpectEveryLoadedImage(const nlohmann::json& pool, const tinygltf::Model& model, const std::string& output,
                            const std::string& label) {
    std::set<std::string> files;
    for (const auto& channel : pool["channels"]) {
        if (channel["kind"] == "Texture" && channel["state"]["fileFound"] == true)
            files.insert(channel["state"]["file"].get<std::string>());
    }
    EXPECT_GE(model.images.size(), files.size()) << label;
    EXPECT_EQ(output.find("export: texture"), std::string::npos) << label << "\n" << output;
    // Messages name paths as this system writes them.
    EXPECT_EQ(output.find("\\usr\\share"), std::string::npos) << label << "\n" << output;
}

// What the suites check beside geometry and validity.
struct ExportChecks {
    std::string label;         // names the document in failures
    bool failedWritesNothing;  // a failed import leaves no export behind
    bool everyLoadedImage;     // each image the pool loaded is in the export (ExpectEveryLoadedImage)
    bool noDecoderLost;        // no image's decoder crashed or stopped
};

// The document's exports in the four layouts, JSON text for two and binary for the other two: each keeps the
// pool's geometry, and together they pass the validator.
void ExpectFaithfulExports(const std::string& document, const char* folderName, const ExportChecks& checks) {
    const auto folder = WorkFolder(folderName);
    std::vector<std::filesystem::path> exports;
    for (int type = 0; type < 4; ++type) {
        const auto file = folder / ("layout" + std::to_string(type) + (type % 2 == 0 ? ".glb" : ".gltf"));
        const auto poolFile = folder / ("layout" + std::to_string(type) + ".json");
        const CommandRun run =
            RunCommand(SceneImport() + " " + Quote(document) + " --type " + std::to_string(type) +
                       " --format json -o " + Quote(poolFile.string()) + " --export " + Quote(file.string()));
        const std::string label = checks.label + " layout " + std::to_string(type);
        ASSERT_LT(run.exitCode, 64) << label << "\n" << run.output;
        if (checks.noDecoderLost) {
            EXPECT_EQ(run.output.find("its decoder"), std::string::npos) << label << "\n" << run.output;
        }
        const auto pool = nlohmann::json::parse(ReadAll(poolFile));
        if (pool["result"] != 0) {
            if (checks.failedWritesNothing) {
                EXPECT_FALSE(std::filesystem::exists(file)) << label << ": a failed import writes no export";
            }
            continue;
        }
        ASSERT_TRUE(std::filesystem::exists(file)) << label;
        const tinygltf::Model model = ParseFile(file);
        ExpectSameGeometry(pool["pool"], model, label);
        if (checks.everyLoadedImage) ExpectEveryLoadedImage(pool["pool"], model, run.output, label);
        exports.push_back(file);
    }
    if (!exports.empty()) {
        const CommandRun validation = Validate(exports);
        EXPECT_EQ(validation.exitCode, 0) << checks.label << "\n" << validation.output;
    }
    std::filesystem::remove_all(folder);
}

class DocumentExport : public testing::TestWithParam<std::string> {};

TEST_P(DocumentExport, ValidatesAndKeepsThePoolsGeometry) {
    const std::string document = GetParam();
    ExpectFaithfulExports(document, "documents",
                          {std::filesystem::path(document).filename().string(), true, true, false});
}

INSTANTIATE_TEST_SUITE_P(ExampleAndAssimpModels, DocumentExport, testing::ValuesIn(Documents()), CaseName);

// Every document of the project's own corpora: the conformance suite, the real exporters' files and the fault
// cases, found in their folders' trees.
std::vector<std::string> CorpusDocuments() {
    std::vector<std::string> documents;
    for (const char* folder : {"tests/cts", "tests/wild", "tests/cases"}) {
        std::error_code error;
        const auto root = std::filesystem::path(SCENE_SOURCE_DIR) / folder;
        for (auto it = std::filesystem::recursive_directory_iterator(root, error);
             it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            std::string extension = it->path().extension().string();
            std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
            if (it->is_regular_file() && (extension == ".dae" || extension == ".zae"))
                documents.push_back(it->path().string());
        }
    }
    std::sort(documents.begin(), documents.end());
    return documents;
}

std::string CorpusCaseName(const testing::TestParamInfo<std::string>& info) {
    std::string name = std::filesystem::path(info.param).lexically_relative(SCENE_SOURCE_DIR).string();
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name + "_" + std::to_string(info.index);
}

// Each document's exports in the four layouts pass the validator and keep the pool's geometry; an image the
// export cannot take is named with its reason, and no decoder is lost on one.
class CorpusExport : public testing::TestWithParam<std::string> {};

TEST_P(CorpusExport, ValidatesAndKeepsThePoolsGeometry) {
    const std::string document = GetParam();
    ExpectFaithfulExports(document, "corpus", {document, false, false, true});
}

INSTANTIATE_TEST_SUITE_P(ProjectCorpora, CorpusExport, testing::ValuesIn(CorpusDocuments()), CorpusCaseName);

// A triangle in world space: its corners, sorted, and its first corner's unit normal, each in thousandths, and
// whether its front faces that normal as a glTF viewer draws it.
using WorldTriangle = std::vector<long>;
std::vector<WorldTriangle> WorldTriangles(const tinygltf::Model& model) {
    std::vector<WorldTriangle> triangles;
    for (const auto& [index, m] : WorldTransforms(model)) {
        const tinygltf::Node& node = model.nodes[index];
        if (node.mesh < 0) continue;
        for (const tinygltf::Primitive& primitive : model.meshes.at(node.mesh).primitives) {
            const auto positions = Elements<float>(model, primitive.attributes.at("POSITION"), 3);
            const auto normals = Elements<float>(model, primitive.attributes.at("NORMAL"), 3);
            const auto corners = Elements<uint32_t>(model, primitive.indices, 1);
            // Normals by the inverse transpose: the cofactors of the linear part, then made unit.
            const double cofactor[3][3] = {
                {m[5] * m[10] - m[9] * m[6], m[9] * m[2] - m[1] * m[10], m[1] * m[6] - m[5] * m[2]},
                {m[8] * m[6] - m[4] * m[10], m[0] * m[10] - m[8] * m[2], m[4] * m[2] - m[0] * m[6]},
                {m[4] * m[9] - m[8] * m[5], m[8] * m[1] - m[0] * m[9], m[0] * m[5] - m[4] * m[1]}};
            const double det = m[0] * cofactor[0][0] + m[4] * cofactor[0][1] + m[8] * cofactor[0][2];
            for (size_t t = 0; t + 2 < corners.size(); t += 3) {
                std::vector<std::array<long, 3>> points;
                for (int k = 0; k < 3; ++k) {
                    const float* p = &positions[3 * corners[t + k]];
                    std::array<long, 3> point{};
                    for (int r = 0; r < 3; ++r)
                        point[r] = std::lround(1000 * (m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r]));
                    points.push_back(point);
                }
                const float* n = &normals[3 * corners[t]];
                double world[3], length = 0;
                for (int r = 0; r < 3; ++r) {
                    world[r] =
                        (cofactor[0][r] * n[0] + cofactor[1][r] * n[1] + cofactor[2][r] * n[2]) * (det < 0 ? -1 : 1);
                    length += world[r] * world[r];
                }
                // The side glTF shows as the front: where the corners turn counter-clockwise, or clockwise under
                // a placement that mirrors.
                double edge[2][3];
                for (int r = 0; r < 3; ++r) {
                    edge[0][r] = static_cast<double>(points[1][r] - points[0][r]);
                    edge[1][r] = static_cast<double>(points[2][r] - points[0][r]);
                }
                const double turn = world[0] * (edge[0][1] * edge[1][2] - edge[0][2] * edge[1][1]) +
                                    world[1] * (edge[0][2] * edge[1][0] - edge[0][0] * edge[1][2]) +
                                    world[2] * (edge[0][0] * edge[1][1] - edge[0][1] * edge[1][0]);
                const long front = (turn > 0) == (det > 0) ? 1 : -1;
                std::sort(points.begin(), points.end());
                WorldTriangle triangle;
                for (const auto& point : points) triangle.insert(triangle.end(), point.begin(), point.end());
                for (double v : world) triangle.push_back(std::lround(1000 * v / std::sqrt(length)));
                triangle.push_back(front);
                triangles.push_back(triangle);
            }
        }
    }
    std::sort(triangles.begin(), triangles.end());
    return triangles;
}

// glTF nodes hold only translation, rotation and scale: a sheared node and what it carries (one of them
// mirrored too) stand where they stood, in every layout, with the merged layout's normals and fronts, their
// shear baked into their meshes; so does a node that only mirrors, which glTF holds as a negative scale.
TEST(DocumentNodes, ShearedNodesKeepTheirShapeInEveryLayout) {
    const auto folder = WorkFolder("shear");
    const std::string source = R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
<asset><unit name="m" meter="1"/><up_axis>Y_UP</up_axis></asset>
<library_geometries><geometry id="g"><mesh>
<source id="p"><float_array id="pa" count="9">0 0 0 1 0 0 0 1 0</float_array><technique_common><accessor source="#pa" count="3" stride="3"><param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
<source id="n"><float_array id="na" count="3">0.6 0 0.8</float_array><technique_common><accessor source="#na" count="1" stride="3"><param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
<vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
<triangles count="1"><input semantic="VERTEX" source="#v" offset="0"/><input semantic="NORMAL" source="#n" offset="1"/><p>0 0 1 0 2 0</p></triangles>
</mesh></geometry></library_geometries>
<library_visual_scenes><visual_scene id="vs">
<node name="Sheared"><matrix>1 0.5 0 2  0 1 0 3  0 0 1 4  0 0 0 1</matrix><instance_geometry url="#g"/>
  <node name="Child"><translate>0 2 0</translate><rotate>0 0 1 30</rotate><instance_geometry url="#g"/>
    <node name="Mirrored"><matrix>-1 0.25 0 0  0 1 0 1  0 0 1 0  0 0 0 1</matrix><instance_geometry url="#g"/></node>
  </node>
</node>
<node name="Flipped"><translate>-3 0 0</translate><scale>-1 1 1</scale><instance_geometry url="#g"/></node>
</visual_scene></library_visual_scenes>
<scene><instance_visual_scene url="#vs"/></scene></COLLADA>
)";
    std::ofstream(folder / "shear.dae") << source;
    std::vector<std::vector<WorldTriangle>> layouts;
    std::vector<std::filesystem::path> exports;
    for (int type = 0; type < 4; ++type) {
        const auto file = folder / ("layout" + std::to_string(type) + ".gltf");
        const CommandRun run = RunCommand(SceneImport() + " " + Quote((folder / "shear.dae").string()) + " --type " +
                                          std::to_string(type) + " --format summary --export " + Quote(file.string()));
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const tinygltf::Model model = ParseFile(file);
        for (const tinygltf::Node& node : model.nodes) EXPECT_TRUE(node.matrix.empty()) << type << " " << node.name;
        layouts.push_back(WorldTriangles(model));
        exports.push_back(file);
    }
    // The sheared node's own triangle, by hand: x' = x + 0.5 y + 2, y' = y + 3, z' = z + 4, in thousandths.
    const WorldTriangle sheared{2000, 3000, 4000, 2500, 4000, 4000, 3000, 3000, 4000};
    ASSERT_EQ(layouts[0].size(), 4u);
    EXPECT_TRUE(std::any_of(layouts[0].begin(), layouts[0].end(), [&](const WorldTriangle& t) {
        return std::equal(sheared.begin(), sheared.end(), t.begin());
    })) << "the merged layout places the sheared triangle";
    for (int type = 1; type < 4; ++type) EXPECT_EQ(layouts[type], layouts[0]) << "layout " << type;
    const CommandRun validation = Validate(exports);
    EXPECT_EQ(validation.exitCode, 0) << validation.output;
    std::filesystem::remove_all(folder);
}

// An animated node takes its placement from its keys, which cannot carry the shear above it: the keys stay,
// the shear is left out there with a note, and the asset validates.
TEST(DocumentNodes, AnAnimatedNodeBelowAShearKeepsItsKeys) {
    const auto folder = WorkFolder("shear_animated");
    std::ofstream(folder / "spin.dae") << R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
<asset><unit name="m" meter="1"/><up_axis>Y_UP</up_axis></asset>
<library_animations><animation id="a">
<source id="t"><float_array id="ta" count="2">0 1</float_array><technique_common><accessor source="#ta" count="2"><param name="TIME" type="float"/></accessor></technique_common></source>
<source id="o"><float_array id="oa" count="2">0 90</float_array><technique_common><accessor source="#oa" count="2"><param name="ANGLE" type="float"/></accessor></technique_common></source>
<sampler id="s"><input semantic="INPUT" source="#t"/><input semantic="OUTPUT" source="#o"/></sampler>
<channel source="#s" target="Spin/r.ANGLE"/></animation></library_animations>
<library_geometries><geometry id="g"><mesh>
<source id="p"><float_array id="pa" count="9">0 0 0 1 0 0 0 1 0</float_array><technique_common><accessor source="#pa" count="3" stride="3"><param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
<vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
<triangles count="1"><input semantic="VERTEX" source="#v" offset="0"/><p>0 1 2</p></triangles>
</mesh></geometry></library_geometries>
<library_visual_scenes><visual_scene id="vs">
<node name="Sheared"><matrix>1 0.5 0 2  0 1 0 3  0 0 1 4  0 0 0 1</matrix>
  <node id="Spin" name="Spin"><translate>1 0 0</translate><rotate sid="r">0 1 0 0</rotate><instance_geometry url="#g"/></node>
</node></visual_scene></library_visual_scenes>
<scene><instance_visual_scene url="#vs"/></scene></COLLADA>
)";
    const auto file = folder / "spin.glb";
    const CommandRun run = RunCommand(SceneImport() + " " + Quote((folder / "spin.dae").string()) +
                                      " --type hierarchy --format summary --export " + Quote(file.string()));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("node \"Spin\" is animated under a shear, which glTF cannot hold"), std::string::npos)
        << run.output;
    const tinygltf::Model model = ParseFile(file);
    ASSERT_EQ(model.animations.size(), 1u);
    bool keyed = false;
    for (const auto& channel : model.animations[0].channels)
        keyed = keyed || model.nodes.at(channel.target_node).name == "Spin";
    EXPECT_TRUE(keyed);
    const CommandRun validation = Validate({file});
    EXPECT_EQ(validation.exitCode, 0) << validation.output;
    std::filesystem::remove_all(folder);
}

// An empty node without a name is a node with a name in the asset, not null (which no reader takes).
TEST(DocumentNodes, AnUnnamedEmptyNodeIsANamedNode) {
    const auto folder = WorkFolder("empty_node");
    const auto file = folder / "empty.gltf";
    const CommandRun run =
        RunCommand(SceneImport() + " " + Quote(std::string(SCENE_SOURCE_DIR) + "/tests/cases/empty_node.dae") +
                   " --type hierarchy --format summary --export " + Quote(file.string()));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto asset = nlohmann::json::parse(ReadAll(file));
    ASSERT_EQ(asset["nodes"].size(), 4u);
    for (const auto& node : asset["nodes"]) {
        ASSERT_TRUE(node.is_object()) << node;
        EXPECT_FALSE(node.value("name", "").empty()) << node;
    }
    std::filesystem::remove_all(folder);
}

// A big-endian TIFF with EXIF fields (FreeImage wrote out of bounds on it) arrives whole, and libtiff says
// nothing of the fields it does not know.
TEST(DocumentImages, TheTiffTextureArrivesQuietly) {
    const auto folder = WorkFolder("tiff");
    const auto file = folder / "tiff.glb";
    // The case document with texture coordinates, which its triangle lacks: the export writes an image only
    // where a mesh has coordinates for it.
    const std::filesystem::path cases = std::filesystem::path(SCENE_SOURCE_DIR) / "tests/cases";
    std::string text = ReadAll(cases / "tiff_tex.dae");
    text.replace(text.find("<vertices"), 0,
                 "<source id=\"uv\"><float_array id=\"uva\" count=\"6\">0 0 1 0 0 1</float_array><technique_common>"
                 "<accessor source=\"#uva\" count=\"3\" stride=\"2\"><param name=\"S\" type=\"float\"/>"
                 "<param name=\"T\" type=\"float\"/></accessor></technique_common></source>");
    const std::string vertexInput = "<input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>";
    text.replace(text.find(vertexInput) + vertexInput.size(), 0,
                 "<input semantic=\"TEXCOORD\" source=\"#uv\" offset=\"0\" set=\"0\"/>");
    std::ofstream(folder / "tiff_tex.dae", std::ios::binary) << text;
    std::filesystem::copy_file(cases / "tex.tif", folder / "tex.tif");
    for (const char* option : {"--export", "--view"}) {
        const auto output = option == std::string("--export") ? file : folder / "tiff.html";
        const CommandRun run = RunCommand(SceneImport() + " " + Quote((folder / "tiff_tex.dae").string()) +
                                          " --format summary " + option + " " + Quote(output.string()));
        ASSERT_EQ(run.exitCode, 0) << option << "\n" << run.output;
        std::istringstream lines(run.output);
        std::string line;
        while (std::getline(lines, line)) {
            EXPECT_TRUE(line.rfind("result ", 0) == 0 || line.rfind("pool ", 0) == 0 ||
                        line.rfind("scene-import: ", 0) == 0)
                << option << ": " << line;
        }
        EXPECT_EQ(run.output.find("export: texture"), std::string::npos) << option << "\n" << run.output;
    }
    const tinygltf::Model model = ParseFile(file);
    ASSERT_EQ(model.images.size(), 1u);
    const RgbPicture texture = DecodeRgb(model.images[0].image.data(), model.images[0].image.size());
    EXPECT_EQ(texture.width, 1024);
    EXPECT_EQ(texture.height, 1024);
    // A texture of light and dark parts, not one colour.
    const auto [darkest, lightest] = std::minmax_element(texture.rgb.begin(), texture.rgb.end());
    ASSERT_FALSE(texture.rgb.empty());
    EXPECT_LT(*darkest, 64);
    EXPECT_GT(*lightest, 192);
    std::filesystem::remove_all(folder);
}

// The duck, as a document beside its TGA and as two archives holding a PNG: its texture arrives, it is
// yellow, and the material shows it as it is instead of multiplied to black.
TEST(DocumentImages, TheDuckKeepsItsYellowTexture) {
    const auto folder = WorkFolder("duck");
    for (const char* name : {"duck.dae", "duck_triangulate.dae", "duck.zae", "duck_nomanifest.zae"}) {
        const std::string document = std::string(SCENE_ASSIMP_MODELS) + "/" + name;
        if (!std::filesystem::exists(document)) continue;
        const auto file = folder / "duck.glb";
        const CommandRun run =
            RunCommand(SceneImport() + " " + Quote(document) + " --format summary --export " + Quote(file.string()));
        ASSERT_EQ(run.exitCode, 0) << name << "\n" << run.output;
        EXPECT_EQ(run.output.find("export:"), std::string::npos) << name << "\n" << run.output;
        const tinygltf::Model model = ParseFile(file);
        ASSERT_EQ(model.images.size(), 1u) << name;
        const RgbPicture texture = DecodeRgb(model.images[0].image.data(), model.images[0].image.size());
        ASSERT_FALSE(texture.rgb.empty()) << name;
        double mean[3] = {0, 0, 0};
        const size_t count = texture.rgb.size() / 3;
        for (size_t i = 0; i < count; ++i) {
            for (int k = 0; k < 3; ++k) mean[k] += texture.rgb[3 * i + k] / (255.0 * count);
        }
        EXPECT_GT(mean[0], 0.5) << name;
        EXPECT_GT(mean[1], 0.4) << name;
        EXPECT_LT(mean[2], 0.5 * mean[1]) << name << ": yellow has far less blue than green";
        bool shown = false;
        for (const tinygltf::Material& material : model.materials) {
            const auto& pbr = material.pbrMetallicRoughness;
            if (pbr.baseColorTexture.index < 0) continue;
            shown = true;
            EXPECT_GT(pbr.baseColorFactor[0] + pbr.baseColorFactor[1] + pbr.baseColorFactor[2], 1.5) << name;
        }
        EXPECT_TRUE(shown) << name;
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
