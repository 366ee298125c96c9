#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/fcollada/FCollada.h"
#include "reader/collada_scene_reader.h"
#include "reader/reading_context.h"
#include "tests/fcollada/fcd_test_support.h"
#include "tests/reader/conversion_scene_file.h"
#include "tests/reader/mesh_document.h"

using scene_test::ColladaText;
using scene_test::LoadScene;

namespace {

constexpr float kEps = 1e-5f;

// A triangle skinned to the first two of `jointNames`; joint 1's inverse bind matrix moves by (0, -2, 1)
// and the bind shape by (0, 0, 2).
std::string SkinLibraries(const std::string& jointNames, int jointCount) {
    std::string bind;
    for (int j = 0; j < jointCount; ++j) {
        bind += j == 1 ? "1 0 0 0 0 1 0 -2 0 0 1 1 0 0 0 1 " : "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 ";
    }
    const std::string n = std::to_string(jointCount);
    return "<library_geometries><geometry id=\"tri\" name=\"tri\"><mesh>"
           "<source id=\"tri-pos\"><float_array id=\"tri-pos-array\" count=\"9\">0 0 0 1 0 0 0 1 0</float_array>"
           "<technique_common><accessor source=\"#tri-pos-array\" count=\"3\" stride=\"3\">"
           "<param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" type=\"float\"/>"
           "</accessor></technique_common></source>"
           "<vertices id=\"tri-vtx\"><input semantic=\"POSITION\" source=\"#tri-pos\"/></vertices>"
           "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#tri-vtx\" offset=\"0\"/><p>0 1 2</p>"
           "</triangles></mesh></geometry></library_geometries>"
           "<library_controllers><controller id=\"skin\" name=\"skin\"><skin source=\"#tri\">"
           "<bind_shape_matrix>1 0 0 0 0 1 0 0 0 0 1 2 0 0 0 1</bind_shape_matrix>"
           "<source id=\"skin-joints\"><Name_array id=\"skin-joints-array\" count=\"" +
           n + "\">" + jointNames + "</Name_array><technique_common><accessor source=\"#skin-joints-array\" count=\"" +
           n +
           "\" stride=\"1\"><param name=\"JOINT\" type=\"name\"/></accessor></technique_common></source>"
           "<source id=\"skin-bind\"><float_array id=\"skin-bind-array\" count=\"" +
           std::to_string(16 * jointCount) + "\">" + bind +
           "</float_array><technique_common><accessor source=\"#skin-bind-array\" count=\"" + n +
           "\" stride=\"16\"><param name=\"TRANSFORM\" type=\"float4x4\"/></accessor></technique_common></source>"
           "<source id=\"skin-weights\"><float_array id=\"skin-weights-array\" count=\"2\">1 0.5</float_array>"
           "<technique_common><accessor source=\"#skin-weights-array\" count=\"2\" stride=\"1\">"
           "<param name=\"WEIGHT\" type=\"float\"/></accessor></technique_common></source>"
           "<joints><input semantic=\"JOINT\" source=\"#skin-joints\"/>"
           "<input semantic=\"INV_BIND_MATRIX\" source=\"#skin-bind\"/></joints>"
           "<vertex_weights count=\"3\"><input semantic=\"JOINT\" source=\"#skin-joints\" offset=\"0\"/>"
           "<input semantic=\"WEIGHT\" source=\"#skin-weights\" offset=\"1\"/><vcount>1 2 1</vcount>"
           "<v>0 0 0 1 1 1 1 0</v></vertex_weights></skin></controller></library_controllers>";
}

std::string SkinnedNode(const std::string& skeleton) {
    return "<node id=\"Body\" name=\"Body\"><instance_controller url=\"#skin\"><skeleton>#" + skeleton +
           "</skeleton></instance_controller></node>";
}

std::string Joint(const std::string& name, const std::string& translate, const std::string& inner = "") {
    return "<node id=\"" + name + "\" sid=\"" + name + "\" name=\"" + name + "\" type=\"JOINT\"><translate>" +
           translate + "</translate>" + inner + "</node>";
}

// A skin controller `id` over `source` with the joints as named, their inverse bind matrices as COLLADA
// text (16 numbers each), the bind shape as text, and per vertex of the triangle the joints it follows
// ("0" or "0 1"), with weights 1 or 0.5 each.
std::string SkinController(const std::string& id, const std::string& source, const std::vector<std::string>& joints,
                           const std::string& inverseBinds, const std::string& bindShape,
                           const std::vector<std::string>& vertexJoints) {
    std::string names, vcount, v;
    for (const std::string& joint : joints) names += joint + " ";
    for (const std::string& list : vertexJoints) {
        const bool two = list.find(' ') != std::string::npos;
        vcount += two ? "2 " : "1 ";
        const std::string weight = two ? "1" : "0";
        std::string first = list.substr(0, list.find(' '));
        v += first + " " + weight + " ";
        if (two) v += list.substr(list.find(' ') + 1) + " " + weight + " ";
    }
    const std::string n = std::to_string(joints.size());
    return "<controller id=\"" + id + "\"><skin source=\"#" + source + "\"><bind_shape_matrix>" + bindShape +
           "</bind_shape_matrix><source id=\"" + id + "-joints\"><Name_array id=\"" + id + "-joints-array\" count=\"" +
           n + "\">" + names + "</Name_array><technique_common><accessor source=\"#" + id + "-joints-array\" count=\"" +
           n + "\" stride=\"1\"><param name=\"JOINT\" type=\"name\"/></accessor></technique_common></source>" +
           "<source id=\"" + id + "-bind\"><float_array id=\"" + id + "-bind-array\" count=\"" +
           std::to_string(16 * joints.size()) + "\">" + inverseBinds +
           "</float_array><technique_common><accessor source=\"#" + id + "-bind-array\" count=\"" + n +
           "\" stride=\"16\"><param name=\"TRANSFORM\" type=\"float4x4\"/></accessor></technique_common></source>" +
           scene_test::FloatSource(id + "-weights", {1, 0.5f}, 1) + "<joints><input semantic=\"JOINT\" source=\"#" +
           id + "-joints\"/><input semantic=\"INV_BIND_MATRIX\" source=\"#" + id +
           "-bind\"/></joints><vertex_weights count=\"" + std::to_string(vertexJoints.size()) +
           "\"><input semantic=\"JOINT\" source=\"#" + id +
           "-joints\" offset=\"0\"/><input semantic=\"WEIGHT\" source=\"#" + id + "-weights\" offset=\"1\"/><vcount>" +
           vcount + "</vcount><v>" + v + "</v></vertex_weights></skin></controller>";
}

const char* const kIdentity16 = "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1";

// The triangle (0,0,0) (1,0,0) (0,1,0) as geometry "tri" with one group bound by symbol "m".
std::string BoundTriangle() {
    return "<library_geometries>" +
           scene_test::MeshGeometry("tri", {0, 0, 0, 1, 0, 0, 0, 1, 0},
                                    scene_test::TrianglesGroup("tri", "m", "0 1 2", 1)) +
           "</library_geometries>" + scene_test::Material("m");
}

std::string ControllerInstance(const std::string& url, const std::string& skeleton) {
    return "<instance_controller url=\"#" + url + "\"><skeleton>#" + skeleton +
           "</skeleton><bind_material><technique_common><instance_material symbol=\"m\" target=\"#m\"/>"
           "</technique_common></bind_material></instance_controller>";
}

// The object's vertex v where its skin puts it in the bind pose: each bone's offset (bind shape x inverse
// bind) followed by the bone's world, the bone chain's local matrices up to the root bone.
D3DXVECTOR3 BindPosePosition(const ImportedObject& object, size_t v) {
    D3DXVECTOR3 sum{0, 0, 0};
    const SkinWeight& weight = object.skinWeights[v];
    for (int k = 0; k < 4; ++k) {
        if (weight.weights[k] == 0.0f) continue;
        D3DXMATRIX world = D3DXMATRIX::Identity();
        size_t steps = 0;
        for (int32_t b = weight.boneIndices[k]; b >= 0 && steps < object.bones.size();
             b = object.bones[b].parentIndex) {
            D3DXMatrixMultiply(&world, &world, &object.bones[b].localMatrix);
            ++steps;
        }
        D3DXMATRIX m;
        D3DXMatrixMultiply(&m, &object.bindShapeMatrix, &object.bones[weight.boneIndices[k]].inverseBindMatrix);
        D3DXMatrixMultiply(&m, &m, &world);
        D3DXVECTOR4 out;
        D3DXVec3Transform(&out, &object.vertices[v].position, &m);
        sum.x += weight.weights[k] * out.x;
        sum.y += weight.weights[k] * out.y;
        sum.z += weight.weights[k] * out.z;
    }
    return sum;
}

std::string BoneNameOf(const ImportedObject& object, int32_t bone) {
    return bone >= 0 && static_cast<size_t>(bone) < object.bones.size() ? object.bones[bone].name : "(none)";
}

const FCDControllerInstance* SkinInstance(const ColladaSceneReader& reader) {
    const FCDSceneNode* body = reader.Context().document->nodes.FindDaeId("Body");
    if (body == nullptr || body->GetInstanceCount() == 0) return nullptr;
    const FCDEntityInstance* instance = body->GetInstance(0);
    if (instance->GetEntityType() != FCDEntity::CONTROLLER) return nullptr;
    return static_cast<const FCDControllerInstance*>(instance);
}

}  // namespace

TEST(SkinTest, BoneListsPlaceArtificialBonesAboveRootJoints) {
    struct Case {
        const char* what;
        std::string nodes;
        std::string joints;
        std::string skeleton;
        int32_t offset;
        std::vector<std::pair<std::string, int32_t>> bones;  // name, parent
    };
    const Case cases[] = {
        {"root joint under an ordinary node",
         "<node id=\"Armature\" name=\"Armature\"><translate>0 0 9</translate>" +
             Joint("Hips", "0 1 0", Joint("Spine", "0 1 0")) + "</node>",
         "Hips Spine",
         "Hips",
         1,
         {{"Root bone", -1}, {"bone_0 (Hips)", 0}, {"bone_1 (Spine)", 1}}},
        {"root joint below two unused joints",
         "<node id=\"Armature\" name=\"Armature\">" +
             Joint("Upper", "0 0 1", Joint("Lower", "0 2 0", Joint("Hips", "0 1 0", Joint("Spine", "0 1 0")))) +
             "</node>",
         "Hips Spine",
         "Upper",
         3,
         {{"Root bone", -1},
          {"artifical_bone_2", 0},
          {"artifical_bone_3", 1},
          {"bone_0 (Hips)", 2},
          {"bone_1 (Spine)", 3}}},
        {"two root joints, only the first below an unused joint",
         "<node id=\"Armature\" name=\"Armature\">" + Joint("Upper", "0 0 1", Joint("Hips", "0 1 0")) +
             "<node id=\"Holder\" name=\"Holder\">" + Joint("Prop", "1 0 0") + "</node></node>",
         "Hips Prop",
         "Armature",
         2,
         // Prop has no joint above it: it hangs from the root bone, not from the other skeleton.
         {{"Root bone", -1}, {"artifical_bone_2", 0}, {"bone_0 (Hips)", 1}, {"bone_1 (Prop)", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ColladaSceneReader reader;
        ASSERT_TRUE(LoadScene(reader, ColladaText(SkinLibraries(c.joints, 2), c.nodes + SkinnedNode(c.skeleton))));
        const FCDControllerInstance* instance = SkinInstance(reader);
        ASSERT_NE(instance, nullptr);
        ASSERT_EQ(instance->GetJointCount(), 2u);

        ImportedObject object;
        object.bones.resize(9);  // rebuilt, not appended to
        int32_t offset = -7;
        ASSERT_TRUE(ExtractSkin(reader.Context(), instance, object, offset, D3DXMATRIX::Identity()));
        EXPECT_EQ(offset, c.offset);
        ASSERT_EQ(object.bones.size(), c.bones.size());
        for (size_t i = 0; i < c.bones.size(); ++i) {
            EXPECT_EQ(object.bones[i].name, c.bones[i].first) << i;
            EXPECT_EQ(object.bones[i].parentIndex, c.bones[i].second) << i;
        }

        // A second run for the same instance gives the same list and offset.
        const std::vector<ImportedBone> first = object.bones;
        int32_t again = -7;
        ASSERT_TRUE(ExtractSkin(reader.Context(), instance, object, again, D3DXMATRIX::Identity()));
        EXPECT_EQ(again, offset);
        ASSERT_EQ(object.bones.size(), first.size());
        for (size_t i = 0; i < first.size(); ++i) {
            EXPECT_TRUE(object.bones[i] == first[i]) << i;
            EXPECT_EQ(object.bones[i].parentIndex, first[i].parentIndex) << i;
        }
    }
}

TEST(SkinTest, MatricesOfBonesAndBindShapeAreConverted) {
    const std::string nodes = "<node id=\"Armature\" name=\"Armature\">" +
                              Joint("Upper", "0 0 1", Joint("Hips", "0 1 0", Joint("Spine", "0 3 0"))) + "</node>";
    ColladaSceneReader reader;
    ASSERT_TRUE(LoadScene(reader, ColladaText(SkinLibraries("Hips Spine", 2), nodes + SkinnedNode("Upper"))));
    ImportedObject object;
    int32_t offset = 0;
    ASSERT_TRUE(ExtractSkin(reader.Context(), SkinInstance(reader), object, offset, D3DXMATRIX::Identity()));
    ASSERT_EQ(offset, 2);
    ASSERT_EQ(object.bones.size(), 4u);

    // Y-up document: every translation has its Z negated.
    struct Expected {
        size_t bone;
        bool inverse;
        float x, y, z;
    };
    const Expected expected[] = {
        {1, false, 0, 0, -1},  // Upper's local
        {2, false, 0, 1, 0},   // Hips' local
        {3, false, 0, 3, 0},   // Spine's local
        {2, true, 0, 0, 0},    // identity inverse bind
        {3, true, 0, -2, -1},
    };
    for (const Expected& e : expected) {
        const ImportedBone& bone = object.bones[e.bone];
        const D3DXMATRIX& m = e.inverse ? bone.inverseBindMatrix : bone.localMatrix;
        SCOPED_TRACE(bone.name + (e.inverse ? " inverse bind" : " local"));
        EXPECT_NEAR(m.m[3][0], e.x, kEps);
        EXPECT_NEAR(m.m[3][1], e.y, kEps);
        EXPECT_NEAR(m.m[3][2], e.z, kEps);
    }
    EXPECT_TRUE(MatricesBitwiseEqual(object.bones[0].localMatrix, D3DXMATRIX::Identity()));
    EXPECT_TRUE(MatricesBitwiseEqual(object.bones[1].inverseBindMatrix, D3DXMATRIX::Identity()));
    EXPECT_NEAR(object.bindShapeMatrix.m[3][2], -2.0f, kEps);

    // Skin weights of the document's three vertices with this offset.
    const FCDSkinController* skin =
        static_cast<const FCDController*>(SkinInstance(reader)->GetEntity())->GetSkinController();
    SkinWeight weight;
    ASSERT_TRUE(SkinWeightOf(skin, 1, offset, weight));
    EXPECT_EQ(weight.boneIndices[0] + weight.boneIndices[1], 2 + 3);
    EXPECT_FLOAT_EQ(weight.weights[0] + weight.weights[1], 1.0f);
    EXPECT_EQ(weight.weights[2], 0.0f);
}

TEST(SkinTest, SkinWeightsTakeTheOffsetAndAtMostFourPairs) {
    FCDSkinController skin;
    skin.joints.resize(6);
    skin.influences.resize(3);
    skin.influences[0].pairs = {{3, 0.7f}, {5, 0.3f}};
    skin.influences[1].pairs = {{0, 0.3f}, {1, 0.2f}, {2, 0.2f}, {3, 0.1f}, {4, 0.1f}, {5, 0.1f}};
    skin.influences[2].pairs = {{9, 0.5f}, {1, 0.5f}};  // joint 9 does not exist

    struct Case {
        uint32_t vertex;
        bool found;
        SkinWeight expected;
    };
    SkinWeight untouched;
    untouched.boneIndices[0] = 77;
    untouched.weights[0] = 0.25f;
    const Case cases[] = {
        {0, true, {{4, 6, 0, 0}, {0.7f, 0.3f, 0, 0}}},
        {1, true, {{1, 2, 3, 4}, {0.3f, 0.2f, 0.2f, 0.1f}}},
        {2, true, {{0, 2, 0, 0}, {0, 0.5f, 0, 0}}},
        {3, false, untouched},
        {100, false, untouched},
    };
    for (const Case& c : cases) {
        SkinWeight weight = untouched;
        EXPECT_EQ(SkinWeightOf(&skin, c.vertex, 1, weight), c.found) << c.vertex;
        EXPECT_TRUE(weight == c.expected) << c.vertex;
    }
    SkinWeight weight;
    EXPECT_FALSE(SkinWeightOf(nullptr, 0, 1, weight));
}

TEST(SkinTest, ExtractionReducesInfluencesAndSurvivesUnresolvedJoints) {
    FCDController controller;
    controller.skin = std::make_unique<FCDSkinController>();
    FCDSkinController& skin = *controller.skin;
    skin.joints.resize(6);
    skin.influences.resize(1);
    skin.influences[0].pairs = {{0, 0.05f}, {1, 0.3f}, {2, 0.1f}, {3, 0.25f}, {4, 0.2f}, {5, 0.1f}};

    FCDControllerInstance instance;
    instance.reference.entity = &controller;
    instance.joints.assign(6, nullptr);

    ColladaSceneReader reader;
    ImportedObject object;
    int32_t offset = 0;
    ASSERT_TRUE(ExtractSkin(reader.Context(), &instance, object, offset, D3DXMATRIX::Identity()));
    EXPECT_EQ(offset, 1);
    ASSERT_EQ(object.bones.size(), 7u);
    EXPECT_EQ(object.bones[1].name, "bone_0 ()");
    EXPECT_EQ(object.bones[6].parentIndex, 0);
    EXPECT_LE(skin.influences[0].GetPairCount(), 4u);

    // The four largest weights survive: joints 1, 3, 4 and one of the 0.1 pair.
    SkinWeight weight;
    ASSERT_TRUE(SkinWeightOf(&skin, 0, offset, weight));
    std::vector<int32_t> bones(weight.boneIndices, weight.boneIndices + 4);
    EXPECT_NE(std::find(bones.begin(), bones.end(), 2), bones.end());
    EXPECT_NE(std::find(bones.begin(), bones.end(), 4), bones.end());
    EXPECT_NE(std::find(bones.begin(), bones.end(), 5), bones.end());
    EXPECT_EQ(std::find(bones.begin(), bones.end(), 1), bones.end());  // joint 0 (0.05) dropped

    // A controller without a skin gives false and changes nothing.
    FCDController bare;
    FCDControllerInstance bareInstance;
    bareInstance.reference.entity = &bare;
    ImportedObject untouched;
    int32_t kept = 42;
    EXPECT_FALSE(ExtractSkin(reader.Context(), &bareInstance, untouched, kept, D3DXMATRIX::Identity()));
    EXPECT_EQ(kept, 42);
    EXPECT_TRUE(untouched.bones.empty());
}

// A node that carries a skin and a plain copy of its geometry keeps one weight per vertex whatever the
// order of the two instances; the plain copy's vertices weigh nothing.
TEST(SkinTest, WeightsCoverEveryVertexOfANodeWithASkinAndAPlainInstance) {
    std::string libraries = SkinLibraries("Hips Spine", 2) + scene_test::Material("m");
    const std::string group = "<triangles count=\"1\">";
    libraries.replace(libraries.find(group), group.size(), "<triangles material=\"m\" count=\"1\">");
    const std::string binding =
        "<bind_material><technique_common><instance_material symbol=\"m\" target=\"#m\"/></technique_common>"
        "</bind_material>";
    const std::string skinned =
        "<instance_controller url=\"#skin\"><skeleton>#Hips</skeleton>" + binding + "</instance_controller>";
    const std::string plain = "<instance_geometry url=\"#tri\">" + binding + "</instance_geometry>";
    const std::string armature =
        "<node id=\"Armature\" name=\"Armature\">" + Joint("Hips", "0 1 0", Joint("Spine", "0 1 0")) + "</node>";

    const struct {
        const char* what;
        std::string instances;
        size_t firstSkinned;  // first of the three vertices that the skin weighs
    } cases[] = {
        {"skin first", skinned + plain, 0},
        {"plain first", plain + skinned, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ColladaSceneReader reader;
        std::vector<ImportedObject> objects;
        ASSERT_TRUE(scene_test::CollectFrom(
            reader, ColladaText(libraries, armature + "<node id=\"Body\" name=\"Body\">" + c.instances + "</node>"),
            SeparateObjects, objects));
        ASSERT_EQ(objects.size(), 1u);
        const ImportedObject& body = objects[0];
        ASSERT_EQ(body.vertices.size(), 6u);
        ASSERT_EQ(body.skinWeights.size(), 6u);
        for (size_t v = 0; v < 6; ++v) {
            const SkinWeight& weight = body.skinWeights[v];
            const float total = weight.weights[0] + weight.weights[1] + weight.weights[2] + weight.weights[3];
            const bool weighed = v >= c.firstSkinned && v < c.firstSkinned + 3;
            if (weighed) {
                EXPECT_GT(total, 0.0f) << v;
                EXPECT_GE(weight.boneIndices[0], 1) << v;  // joints come after the root bone
            } else {
                EXPECT_TRUE(weight == SkinWeight{}) << v;
            }
        }
    }
}

// A skin instanced without bind_material still brings its geometry, weighted, in the default material.
TEST(SkinTest, UnboundSkinInstanceImportsItsGeometry) {
    const std::string armature =
        "<node id=\"Armature\" name=\"Armature\">" + Joint("Hips", "0 1 0", Joint("Spine", "0 1 0")) + "</node>";
    ColladaSceneReader reader;
    std::vector<ImportedObject> objects;
    ASSERT_TRUE(scene_test::CollectFrom(
        reader, ColladaText(SkinLibraries("Hips Spine", 2), armature + SkinnedNode("Hips")), SeparateObjects, objects));
    ASSERT_EQ(objects.size(), 1u);
    const ImportedObject& body = objects[0];
    ASSERT_EQ(body.triangles.size(), 1u);
    ASSERT_EQ(body.materialSubsets.size(), 1u);
    EXPECT_EQ(body.materialSubsets[0].name, std::string("Body -> ") + kDefaultMaterialName);
    ASSERT_EQ(body.skinWeights.size(), 3u);
    for (const SkinWeight& weight : body.skinWeights) {
        EXPECT_GT(weight.weights[0] + weight.weights[1] + weight.weights[2] + weight.weights[3], 0.0f);
    }
    EXPECT_FALSE(body.bones.empty());
}

// Two skins on one node: the second one's bones go after the first one's, so every vertex keeps
// following its own joints, and each bone keeps its offset under the object's one bind shape.
TEST(SkinTest, SeveralSkinsOnOneNodeKeepTheirOwnJoints) {
    const std::string libraries =
        BoundTriangle() + "<library_controllers>" +
        SkinController("skinA", "tri", {"A"}, kIdentity16, "1 0 0 0 0 1 0 0 0 0 1 2 0 0 0 1", {"0", "0", "0"}) +
        SkinController("skinBC", "tri", {"B", "C"}, std::string(kIdentity16) + " 1 0 0 0 0 1 0 -2 0 0 1 0 0 0 0 1",
                       kIdentity16, {"0", "1", "0 1"}) +
        "</library_controllers>";
    const std::string nodes = "<node id=\"Rig\" name=\"Rig\">" + Joint("A", "1 0 0") +
                              Joint("B", "0 1 0", Joint("C", "0 1 0")) + "</node><node id=\"Body\" name=\"Body\">" +
                              ControllerInstance("skinA", "A") + ControllerInstance("skinBC", "B") + "</node>";
    ColladaSceneReader reader;
    std::vector<ImportedObject> objects;
    ASSERT_TRUE(scene_test::CollectFrom(reader, ColladaText(libraries, nodes), SeparateObjects, objects));
    ASSERT_EQ(objects.size(), 1u);
    const ImportedObject& body = objects[0];
    ASSERT_EQ(body.vertices.size(), 6u);
    ASSERT_EQ(body.skinWeights.size(), 6u);

    const std::vector<std::vector<std::string>> expected = {
        {"bone_0 (A)"}, {"bone_0 (A)"}, {"bone_0 (A)"}, {"bone_0 (B)"}, {"bone_1 (C)"}, {"bone_0 (B)", "bone_1 (C)"},
    };
    for (size_t v = 0; v < expected.size(); ++v) {
        SCOPED_TRACE("vertex " + std::to_string(v));
        std::vector<std::string> names;
        for (int k = 0; k < 4; ++k) {
            if (body.skinWeights[v].weights[k] > 0.0f)
                names.push_back(BoneNameOf(body, body.skinWeights[v].boneIndices[k]));
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, expected[v]);
    }

    // The second skin's bones hang from its own root bone, and its offsets are those of its own bind
    // shape (identity) even though the object keeps the first skin's.
    ASSERT_EQ(body.bones.size(), 5u);
    EXPECT_EQ(body.bones[3].name, "bone_0 (B)");
    EXPECT_EQ(body.bones[body.bones[3].parentIndex].name, "Root bone");
    EXPECT_EQ(body.bones[4].parentIndex, 3);
    EXPECT_NEAR(body.bindShapeMatrix.m[3][2], -2.0f, kEps);
    D3DXMATRIX offset;
    D3DXMatrixMultiply(&offset, &body.bindShapeMatrix, &body.bones[4].inverseBindMatrix);
    EXPECT_NEAR(offset.m[3][0], 0.0f, kEps);
    EXPECT_NEAR(offset.m[3][1], -2.0f, kEps);
    EXPECT_NEAR(offset.m[3][2], 0.0f, kEps);
}

// A skeleton below ordinary nodes that move and turn it: in its bind pose the skinned triangle lands
// where the file puts it, the bind shape's place, because the skeleton's top carries their transform.
TEST(SkinTest, SkeletonUnderATransformedGroupKeepsItsBindPose) {
    // Hips sits at (-0.5, 0, -3) turned a quarter about Z, Spine one unit further along its Y axis;
    // their inverse bind matrices undo exactly that.
    const std::string inverseBinds = "0 1 0 0 -1 0 0 -0.5 0 0 1 3 0 0 0 1  0 1 0 0 -1 0 0 -1.5 0 0 1 3 0 0 0 1";
    const std::string libraries = BoundTriangle() + "<library_controllers>" +
                                  SkinController("skin", "tri", {"Hips", "Spine"}, inverseBinds,
                                                 "1 0 0 0 0 1 0 0 0 0 1 2 0 0 0 1", {"0", "0 1", "1"}) +
                                  "</library_controllers>";
    const std::string skeleton = Joint("Hips", "0 1 0", Joint("Spine", "0 1 0"));
    const struct {
        const char* what;
        std::string nodes;
    } cases[] = {
        {"group moved and turned",
         "<node id=\"Outer\" name=\"Outer\"><translate>0 0 -3</translate><node id=\"Rig\" name=\"Rig\">"
         "<translate>0.5 0 0</translate><rotate>0 0 1 90</rotate>" +
             skeleton + "</node></node>"},
        {"one matrix on the group",
         "<node id=\"Rig\" name=\"Rig\"><matrix>0 -1 0 0.5 1 0 0 0 0 0 1 -3 0 0 0 1</matrix>" + skeleton + "</node>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ColladaSceneReader reader;
        std::vector<ImportedObject> objects;
        const std::string nodes =
            c.nodes + "<node id=\"Body\" name=\"Body\">" + ControllerInstance("skin", "Hips") + "</node>";
        ASSERT_TRUE(scene_test::CollectFrom(reader, ColladaText(libraries, nodes), SeparateObjects, objects));
        ASSERT_EQ(objects.size(), 1u);
        const ImportedObject& body = objects[0];
        ASSERT_EQ(body.vertices.size(), 3u);
        ASSERT_EQ(body.skinWeights.size(), 3u);
        // Corners (0,0,0) (1,0,0) (0,1,0) moved by the bind shape to z = 2; Y up: host z is negated.
        for (size_t v = 0; v < 3; ++v) {
            const D3DXVECTOR3& corner = body.vertices[v].position;
            const D3DXVECTOR3 placed = BindPosePosition(body, v);
            EXPECT_NEAR(placed.x, corner.x, kEps) << v;
            EXPECT_NEAR(placed.y, corner.y, kEps) << v;
            EXPECT_NEAR(placed.z, corner.z - 2.0f, kEps) << v;
        }
    }
}

// Skins over morphs and morphs over skins import the skin and the morph's shape at rest alike (here the
// triangle halfway to a copy lifted by 2 along z); a morph straight over a geometry imports that shape.
TEST(SkinTest, MorphsAndSkinsNestEitherWay) {
    const std::string skeleton = "<node id=\"Rig\" name=\"Rig\">" + Joint("Hips", "0 1 0") + "</node>";
    const std::string lifted = "<library_geometries>" +
                               scene_test::MeshGeometry("lifted", {0, 0, 2, 1, 0, 2, 0, 1, 2},
                                                        scene_test::TrianglesGroup("lifted", "m", "0 1 2", 1)) +
                               "</library_geometries>";
    const std::string morphOf = "<controller id=\"morph\"><morph source=\"#";
    const std::string morphEnd =
        "\" method=\"NORMALIZED\"><source id=\"morph-targets\"><IDREF_array id=\"morph-targets-array\" count=\"1\">"
        "lifted</IDREF_array><technique_common><accessor source=\"#morph-targets-array\" count=\"1\">"
        "<param type=\"IDREF\"/></accessor></technique_common></source>" +
        scene_test::FloatSource("morph-weights", {0.5f}, 1) +
        "<targets><input semantic=\"MORPH_TARGET\" source=\"#morph-targets\"/>"
        "<input semantic=\"MORPH_WEIGHT\" source=\"#morph-weights\"/></targets></morph></controller>";
    const struct {
        const char* what;
        std::string controllers;
        bool skinned;
    } cases[] = {
        {"skin over a morph",
         morphOf + "tri" + morphEnd +
             SkinController("skin", "morph", {"Hips"}, kIdentity16, kIdentity16, {"0", "0", "0"}),
         true},
        {"morph over a skin",
         SkinController("skin", "tri", {"Hips"}, kIdentity16, kIdentity16, {"0", "0", "0"}) + morphOf + "skin" +
             morphEnd,
         true},
        {"morph over a skin listed first",
         morphOf + "skin" + morphEnd +
             SkinController("skin", "tri", {"Hips"}, kIdentity16, kIdentity16, {"0", "0", "0"}),
         true},
        {"morph over a geometry", morphOf + "tri" + morphEnd, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string outer = std::string(c.what).rfind("skin over", 0) == 0 ? "skin" : "morph";
        const std::string text =
            ColladaText(BoundTriangle() + lifted + "<library_controllers>" + c.controllers + "</library_controllers>",
                        skeleton + "<node id=\"Body\" name=\"Body\">" + ControllerInstance(outer, "Hips") + "</node>");
        ColladaSceneReader reader;
        std::vector<ImportedObject> objects;
        ASSERT_TRUE(scene_test::CollectFrom(reader, text, SeparateObjects, objects));
        ASSERT_EQ(objects.size(), 1u);
        const ImportedObject& body = objects[0];
        EXPECT_EQ(body.triangles.size(), 1u);
        ASSERT_EQ(body.vertices.size(), 3u);
        EXPECT_NEAR(body.vertices[1].position.x, 1.0f, kEps);
        // Document z turns into the host's -z.
        for (size_t v = 0; v < 3; ++v) EXPECT_NEAR(body.vertices[v].position.z, -1.0f, kEps) << v;
        if (!c.skinned) {
            EXPECT_TRUE(body.bones.empty());
            EXPECT_TRUE(body.skinWeights.empty());
            continue;
        }
        ASSERT_EQ(body.skinWeights.size(), 3u);
        for (size_t v = 0; v < 3; ++v) {
            EXPECT_EQ(BoneNameOf(body, body.skinWeights[v].boneIndices[0]), "bone_0 (Hips)") << v;
            EXPECT_FLOAT_EQ(body.skinWeights[v].weights[0], 1.0f) << v;
        }
    }
}

// In the merged layout a skin lands where its joints put it in the bind pose, bind shape x vertex,
// whatever the matrix of the node that instantiates it; a plain instance beside it follows the node.
TEST(SkinTest, MergedLayoutPlacesASkinByItsBindShape) {
    const std::string libraries =
        BoundTriangle() + "<library_controllers>" +
        SkinController("skin", "tri", {"Hips"}, kIdentity16, "1 0 0 0 0 1 0 0 0 0 1 2 0 0 0 1", {"0", "0", "0"}) +
        "</library_controllers>";
    const std::string plain =
        "<instance_geometry url=\"#tri\"><bind_material><technique_common><instance_material symbol=\"m\" "
        "target=\"#m\"/></technique_common></bind_material></instance_geometry>";
    const std::string nodes = Joint("Hips", "0 0 0") + "<node id=\"Body\" name=\"Body\"><translate>10 0 0</translate>" +
                              ControllerInstance("skin", "Hips") + plain + "</node>";
    ColladaSceneReader reader;
    std::vector<ImportedObject> objects;
    ASSERT_TRUE(scene_test::CollectFrom(reader, ColladaText(libraries, nodes), MergedWorld, objects));
    ASSERT_EQ(objects.size(), 1u);
    const ImportedObject& world = objects[0];
    ASSERT_EQ(world.vertices.size(), 6u);
    // Y up: host z is the document's negated. Corners in the order the triangle is read.
    std::vector<D3DXVECTOR3> skinned, placed;
    for (size_t v = 0; v < 3; ++v) skinned.push_back(world.vertices[v].position);
    for (size_t v = 3; v < 6; ++v) placed.push_back(world.vertices[v].position);
    auto sorted = [](std::vector<D3DXVECTOR3> corners) {
        std::sort(corners.begin(), corners.end(), [](const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
            return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
        });
        return corners;
    };
    const std::vector<D3DXVECTOR3> expectSkinned = {{0, 0, -2}, {0, 1, -2}, {1, 0, -2}};
    const std::vector<D3DXVECTOR3> expectPlaced = {{10, 0, 0}, {10, 1, 0}, {11, 0, 0}};
    const auto gotSkinned = sorted(skinned), gotPlaced = sorted(placed);
    for (size_t v = 0; v < 3; ++v) {
        EXPECT_NEAR(gotSkinned[v].x, expectSkinned[v].x, kEps) << v;
        EXPECT_NEAR(gotSkinned[v].y, expectSkinned[v].y, kEps) << v;
        EXPECT_NEAR(gotSkinned[v].z, expectSkinned[v].z, kEps) << v;
        EXPECT_NEAR(gotPlaced[v].x, expectPlaced[v].x, kEps) << v;
        EXPECT_NEAR(gotPlaced[v].y, expectPlaced[v].y, kEps) << v;
        EXPECT_NEAR(gotPlaced[v].z, expectPlaced[v].z, kEps) << v;
    }
}

namespace {

// Every object of the list's trees with its world: in the hierarchy layout each object's placement is its
// local matrix under its parent's world; in the other layouts it is the world itself.
void CollectWorlds(const ImportedObject& object, const D3DXMATRIX& parent,
                   std::vector<std::pair<const ImportedObject*, D3DXMATRIX>>& out) {
    const D3DXMATRIX placement = object.placements.empty() ? D3DXMATRIX::Identity() : object.placements[0];
    D3DXMATRIX world;
    D3DXMatrixMultiply(&world, &placement, &parent);
    out.emplace_back(&object, world);
    for (const ImportedObject& child : object.children) CollectWorlds(child, world, out);
}

// In order of their coordinates rounded to 1e-4, so that rounding noise does not reorder them.
std::vector<D3DXVECTOR3> SortedCorners(std::vector<D3DXVECTOR3> corners) {
    auto key = [](const D3DXVECTOR3& p) {
        return std::make_tuple(std::lround(p.x * 1e4f), std::lround(p.y * 1e4f), std::lround(p.z * 1e4f));
    };
    std::sort(corners.begin(), corners.end(),
              [&](const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return key(a) < key(b); });
    return corners;
}

}  // namespace

// COLLADA's skinning puts a vertex at the sum of weight x joint world x inverse bind x bind shape x vertex:
// the node that holds the skin does not move it, and the joints stand where the scene puts them, a
// skeleton kept in <library_nodes> where its node instance does. In every layout the triangle
// (0,0,0) (1,0,0) (0,1,0) stands where the formula puts it (where it is written, unless the joint stands
// away from its bind pose), and faces the way an unmirrored plain node's does (its winding follows the
// bind shape).
TEST(SkinTest, SkinsStandWhereTheirJointsPutThemInEveryLayout) {
    const std::string unmoved = kIdentity16;
    const std::string backFromFive = "1 0 0 -5 0 1 0 0 0 0 1 0 0 0 0 1";
    const std::vector<D3DXVECTOR3> written = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}};
    const struct {
        const char* what;
        std::string inverseBind;
        std::string library;
        std::string nodes;
        std::vector<D3DXVECTOR3> expected;
    } cases[] = {
        {"holder moved", unmoved, "",
         Joint("Bone", "0 0 0") + "<node id=\"Body\" name=\"Body\"><translate>5 0 0</translate>" +
             ControllerInstance("skin", "Bone") + "</node>",
         written},
        {"holder turned and mirrored", unmoved, "",
         Joint("Bone", "0 0 0") + "<node id=\"Body\" name=\"Body\"><rotate>0 0 1 90</rotate><scale>-1 2 1</scale>" +
             ControllerInstance("skin", "Bone") + "</node>",
         written},
        // A quarter turn about Z that the bind pose does not have: (1,0,0) goes to (0,1,0), (0,1,0) to (-1,0,0).
        {"joint turned away from its bind pose",
         unmoved,
         "",
         Joint("Bone", "0 0 0", "<rotate>0 0 1 90</rotate>") + "<node id=\"Body\" name=\"Body\">" +
             ControllerInstance("skin", "Bone") + "</node>",
         {{-1, 0, 0}, {0, 0, 0}, {0, 1, 0}}},
        {"skeleton under a moved node", backFromFive, "",
         "<node id=\"Rig\" name=\"Rig\"><translate>5 0 0</translate>" + Joint("Bone", "0 0 0") +
             "</node><node id=\"Body\" name=\"Body\">" + ControllerInstance("skin", "Bone") + "</node>",
         written},
        {"skeleton and holder under one moved node", "1 0 0 -1 0 1 0 -2 0 0 1 -3 0 0 0 1", "",
         "<node id=\"Rig\" name=\"Rig\"><translate>1 2 3</translate>" + Joint("Bone", "0 0 0") +
             "<node id=\"Body\" name=\"Body\"><translate>0 1 0</translate>" + ControllerInstance("skin", "Bone") +
             "</node></node>",
         written},
        {"skeleton kept in library_nodes, placed by a moved node", backFromFive,
         "<library_nodes>" + Joint("Bone", "0 0 0") + "</library_nodes>",
         "<node id=\"Rig\" name=\"Rig\"><translate>5 0 0</translate><instance_node url=\"#Bone\"/></node>"
         "<node id=\"Body\" name=\"Body\">" +
             ControllerInstance("skin", "Bone") + "</node>",
         written},
    };
    for (const auto& c : cases) {
        const std::string libraries =
            BoundTriangle() + c.library + "<library_controllers>" +
            SkinController("skin", "tri", {"Bone"}, c.inverseBind, kIdentity16, {"0", "0", "0"}) +
            "</library_controllers>";
        for (const int32_t layout : {MergedWorld, SeparateObjects, SharedInstances, Hierarchy}) {
            SCOPED_TRACE(std::string(c.what) + ", layout " + std::to_string(layout));
            ColladaSceneReader reader;
            std::vector<ImportedObject> objects;
            ASSERT_TRUE(scene_test::CollectFrom(reader, ColladaText(libraries, c.nodes), layout, objects));
            std::vector<std::pair<const ImportedObject*, D3DXMATRIX>> worlds;
            for (const ImportedObject& object : objects) CollectWorlds(object, D3DXMATRIX::Identity(), worlds);
            std::vector<D3DXVECTOR3> corners;
            const ImportedObject* body = nullptr;
            for (const auto& [object, world] : worlds) {
                if (object->vertices.empty()) continue;
                body = object;
                for (size_t v = 0; v < object->vertices.size(); ++v) {
                    if (layout == MergedWorld) {
                        // In world space already, posed by the joints.
                        corners.push_back(object->vertices[v].position);
                        continue;
                    }
                    const D3DXVECTOR3 posed = BindPosePosition(*object, v);
                    D3DXVECTOR4 out;
                    D3DXVec3Transform(&out, &posed, &world);
                    corners.push_back({out.x, out.y, out.z});
                }
            }
            ASSERT_NE(body, nullptr);
            const std::vector<D3DXVECTOR3> got = SortedCorners(corners);
            const std::vector<D3DXVECTOR3>& expected = c.expected;
            ASSERT_EQ(got.size(), expected.size());
            for (size_t v = 0; v < got.size(); ++v) {
                EXPECT_NEAR(got[v].x, expected[v].x, kEps) << v;
                EXPECT_NEAR(got[v].y, expected[v].y, kEps) << v;
                EXPECT_NEAR(got[v].z, expected[v].z, kEps) << v;
            }
            ASSERT_EQ(body->triangles.size(), 1u);
            const uint32_t unmirrored[3] = {0, 2, 1};
            for (int k = 0; k < 3; ++k) EXPECT_EQ(body->triangles[0].indices[k], unmirrored[k]) << k;
        }
    }
}

// A skeleton kept in a library that two node instances place follows the first, and says so once; a skin
// whose holder flattens an axis cannot be undone and says so.
TEST(SkinTest, SkinsThatCannotStandWhereTheFormulaPutsThemAreReported) {
    const std::string libraries =
        BoundTriangle() + "<library_nodes>" + Joint("Bone", "0 0 0") + "</library_nodes><library_controllers>" +
        SkinController("skin", "tri", {"Bone"}, kIdentity16, kIdentity16, {"0", "0", "0"}) + "</library_controllers>";
    const std::string nodes =
        "<node id=\"A\" name=\"A\"><translate>0 3 0</translate><instance_node url=\"#Bone\"/></node>"
        "<node id=\"B\" name=\"B\"><translate>0 7 0</translate><instance_node url=\"#Bone\"/></node>"
        "<node id=\"Body\" name=\"Body\">" +
        ControllerInstance("skin", "Bone") + "</node><node id=\"Flat\" name=\"Flat\"><scale>1 0 1</scale>" +
        ControllerInstance("skin", "Bone") + "</node>";
    fcdtest::ReportCollector collector;
    ColladaSceneReader reader;
    std::vector<ImportedObject> objects;
    ASSERT_TRUE(scene_test::CollectFrom(reader, ColladaText(libraries, nodes), SeparateObjects, objects));
    ASSERT_EQ(objects.size(), 2u);
    // Body's triangle follows A's placement, 3 up.
    float lowest = 100.0f;
    for (size_t v = 0; v < objects[0].vertices.size(); ++v) {
        D3DXVECTOR3 posed = BindPosePosition(objects[0], v);
        D3DXVECTOR4 out;
        D3DXVec3Transform(&out, &posed, &objects[0].placements.at(0));
        lowest = std::min(lowest, out.y);
    }
    EXPECT_NEAR(lowest, 3.0f, kEps);
    size_t placedTwice = 0;
    size_t flat = 0;
    for (const std::string& report : collector.reports()) {
        placedTwice += report.find("more than one node instance") != std::string::npos;
        flat += report.find("flattens an axis") != std::string::npos;
    }
    EXPECT_EQ(placedTwice, 1u);
    EXPECT_EQ(flat, 1u);
}
