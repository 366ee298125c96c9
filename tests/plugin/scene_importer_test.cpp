/*
 * Drives the scene importer channel from its linked inputs to its linked outputs and to the
 * channels it adds to a pool, then checks the library that carries it. The import tests write a
 * small COLLADA document to the temporary folder, build a fresh rig, link children, call the
 * channel once and read back the result value, the name lists or the pool. Links must be in place
 * before that call, because they are its only source of file, pool and options. The last tests
 * check the type record, the dependency lists and the exported entry points.
 */
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/library_loader.h"
#include "plugin/importer_rig.h"
#include "plugin/scene_importer.h"
#include "tests/support/test_platform.h"

namespace {

// The importer with all four outputs linked, each holding a value that an import must replace.
struct Rig : ImporterRig {
    // These stay null until LinkOutputs runs, so a test that skips it must not read them.
    TextChannel* objects = nullptr;
    TextChannel* lights = nullptr;
    TextChannel* cameras = nullptr;
    ValueChannel* result = nullptr;

    // The import tests here expect results 0, 1 or 2, so -1 shows a result that was never written,
    // just as "before" shows an untouched list.
    void LinkOutputs() {
        objects = LinkText(SceneImporter::ObjectsOutputChild, "before");
        lights = LinkText(SceneImporter::LightsOutputChild, "before");
        cameras = LinkText(SceneImporter::CamerasOutputChild, "before");
        result = LinkValue(SceneImporter::ResultOutputChild, -1);
    }
    // A null argument leaves that child unlinked. This differs from linking a text channel that
    // holds no text, which a test must do itself through LinkText.
    void LinkInputs(const char* file, const char* pool) {
        if (file) LinkText(SceneImporter::FilePathChild, file);
        if (pool) LinkText(SceneImporter::PoolNameChild, pool);
    }
};

// The process id keeps test runs at the same time apart. Within one run the same name overwrites
// the earlier file, so tests pass different names.
std::string WriteTemp(const std::string& name, const std::string& content) {
    auto path = std::filesystem::temp_directory_path() /
                ("scene_importer_test_" + std::to_string(test_platform::ProcessId()) + "_" + name);
    // The stream is a temporary that closes at the end of this statement, so the text is flushed
    // before the path is returned and the importer opens the file.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
}

// Two boxes and a point light, Y up, metres.
const char* kTwoBoxes = R"(<?xml version="1.0"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <asset><unit meter="0.01"/><up_axis>Y_UP</up_axis></asset>
  <library_lights><light id="lamp" name="Lamp"><technique_common><point><color>1 1 1</color></point></technique_common></light></library_lights>
  <library_geometries><geometry id="tri" name="Tri"><mesh>
    <source id="p"><float_array id="pa" count="9">0 0 0 1 0 0 0 1 0</float_array>
      <technique_common><accessor source="#pa" count="3" stride="3"><param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
    <vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
    <triangles count="1" material="m"><input semantic="VERTEX" source="#v" offset="0"/><p>0 1 2</p></triangles>
  </mesh></geometry></library_geometries>
  <library_visual_scenes><visual_scene id="vs" name="Root">
    <node id="a" name="A"><instance_geometry url="#tri"><bind_material><technique_common><instance_material symbol="m" target="#none"/></technique_common></bind_material></instance_geometry></node>
    <node id="b" name="B"><translate>1 0 0</translate><instance_geometry url="#tri"><bind_material><technique_common><instance_material symbol="m" target="#none"/></technique_common></bind_material></instance_geometry></node>
    <node id="l" name="LampNode"><instance_light url="#lamp"/></node>
  </visual_scene></library_visual_scenes>
  <scene><instance_visual_scene url="#vs"/></scene>
</COLLADA>)";

}  // namespace

// Pins the names, types and order of the children. Inserting or swapping a child shifts the
// indices after it, and this test then fails at the first row that moved.
TEST(SceneImporterChannel, DeclaresNineChildrenInOrder) {
    SceneImporter importer;
    EXPECT_EQ(importer.GetChannelName(), "SceneImporter");
    EXPECT_EQ(importer.ChildCreationCounts(), (std::vector<int>{0, 1}));
    struct Expected {
        const char* name;
        const char* type;
        GUID guid;
    };
    // The row number is also the expected childIndex: "File path" must be 0 and "OUT: Result
    // value" 8.
    const Expected expected[] = {
        {"File path", "Text", ChannelGuids::Text},
        {"Pool name", "Text", ChannelGuids::Text},
        {"Index in pool", "Value", ChannelGuids::Value},
        {"Import type", "Value", ChannelGuids::Value},
        {"Scale factor", "Value", ChannelGuids::Value},
        {"OUT: Imported 3D objects", "Text", ChannelGuids::Text},
        {"OUT: Imported lights", "Text", ChannelGuids::Text},
        {"OUT: Imported cameras", "Text", ChannelGuids::Text},
        {"OUT: Result value", "Value", ChannelGuids::Value},
    };
    // The size is asserted first because the loop below indexes nine entries without checking
    // again.
    ASSERT_EQ(importer.ChildCreations().size(), 9u);
    // A default-constructed entry supplies the expected second GUID, so the test requires that
    // declarations leave it at its default without spelling out the value.
    const ChildCreation defaults;
    for (int i = 0; i < 9; ++i) {
        const ChildCreation& c = importer.ChildCreations().at(i);
        EXPECT_STREQ(c.childName, expected[i].name) << i;
        EXPECT_STREQ(c.type.name, expected[i].type) << i;
        EXPECT_TRUE(c.type.guid == expected[i].guid) << i;
        EXPECT_TRUE(c.type.secondGuid == defaults.type.secondGuid) << i;
        EXPECT_EQ(c.childIndex, i);
        EXPECT_EQ(c.flag0, 0);
        EXPECT_EQ(c.flag1, 0);
        EXPECT_EQ(c.reservedInt0, 0);
        EXPECT_EQ(c.reservedInt1, 1);
    }
}

// Both functions take the raw float of a value channel. Fractions are cut toward zero, the pool
// index has a floor of -1, and the import type stays within 0 to 3.
TEST(SceneImporterChannel, ClampsItsInputs) {
    struct Case {
        float value;
        int poolIndex;
        int importType;
    };
    // 7.5 becomes index 7 but type 3, the highest type. -0.5 becomes 0 for both, where rounding
    // down would give index -1. NaN gives the lowest value of each range. 1e30 stops at
    // 1073741824, which is 2 to the power 30: converting a float beyond the range of int is
    // undefined in C++, so the limit has to apply before the cast.
    const Case cases[] = {
        {7.5f, 7, 3}, {-2.0f, -1, 0}, {-5.0f, -1, 0}, {0.9f, 0, 0},
        {2.7f, 2, 2}, {-0.5f, 0, 0},  {NAN, -1, 0},   {1e30f, 1073741824, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SceneImporter::ClampPoolIndex(c.value), c.poolIndex) << c.value;
        EXPECT_EQ(SceneImporter::ClampImportType(c.value), c.importType) << c.value;
    }
}

// No child is linked at all, so the call must cope with missing inputs and outputs alike. The
// empty pool is the only thing left to observe, since this rig has no output channels.
TEST(SceneImporterChannel, WritesNothingWithoutLinks) {
    Rig rig;
    rig.importer->CallChannel();
    EXPECT_EQ(rig.engine.PoolChannels(rig.scene).size(), 0u);
}

// Result 1 stands for a document that can't be had, whether unlinked, empty, absent or unparsable,
// and 2 for a pool that can't be found. In either case the import must stop before it touches the
// object list or the pool.
TEST(SceneImporterChannel, ReportsMissingFileAndPool) {
    const std::string document = WriteTemp("two_boxes.dae", kTwoBoxes);
    const std::string notXml = WriteTemp("broken.dae", "this is not < xml");
    struct Case {
        const char* label;
        const char* file;  // null: not linked
        const char* pool;  // null: not linked
        // Needed beside the null file pointer, which already means that there is no link: this
        // flag links a text channel whose text is null.
        bool linkFileWithoutText;
        float index;
        float expected;
    };
    // The table keeps raw pointers into the two path strings above, so those must outlive it. In
    // the last row the name "Scene" is good, yet index 5 still gives 2: the name does not rescue
    // an index that is out of range.
    const Case cases[] = {
        {"file not linked", nullptr, "Scene", false, -1, 1},
        {"file without text", nullptr, "Scene", true, -1, 1},
        {"missing file", "/nonexistent/missing.dae", "Scene", false, -1, 1},
        {"not xml", notXml.c_str(), "Scene", false, -1, 1},
        {"pool not linked", document.c_str(), nullptr, false, -1, 2},
        {"pool not found", document.c_str(), "Elsewhere", false, -1, 2},
        {"pool index beyond", document.c_str(), "Scene", false, 5, 2},
    };
    for (const Case& c : cases) {
        // A new rig for each case keeps the outputs and the pool of one case from hiding a write
        // made by the next.
        Rig rig;
        rig.LinkOutputs();
        rig.LinkInputs(c.file, c.pool);
        // Runs after LinkInputs, which linked no file for this case because its file pointer is
        // null.
        if (c.linkFileWithoutText) rig.LinkText(SceneImporter::FilePathChild, nullptr);
        rig.LinkValue(SceneImporter::IndexInPoolChild, c.index);
        rig.importer->CallChannel();
        EXPECT_EQ(rig.result->GetValue(), c.expected) << c.label;
        EXPECT_STREQ(rig.objects->GetText(), "before") << c.label;  // outputs untouched
        EXPECT_EQ(rig.engine.PoolChannels(rig.scene).size(), 0u) << c.label;
    }
}

// Every name is followed by a carriage return and line feed, the last one too, so two objects give
// two line ends and not one separator.
TEST(SceneImporterChannel, ListsImportedNamesWithCarriageReturnLineFeed) {
    const std::string document = WriteTemp("two_boxes_names.dae", kTwoBoxes);
    Rig rig;
    rig.LinkOutputs();
    rig.LinkInputs(document.c_str(), "Scene");
    rig.LinkValue(SceneImporter::ImportTypeChild, 1);  // one object per node
    rig.importer->CallChannel();
    EXPECT_EQ(rig.result->GetValue(), 0.0f);
    // Objects are listed by node name, "A" and "B", not by the name of the geometry they share,
    // "Tri". The light below is listed by its own name, "Lamp", and not by its node's, "LampNode".
    EXPECT_STREQ(rig.objects->GetText(), "A\r\nB\r\n");
    EXPECT_STREQ(rig.lights->GetText(), "Lamp\r\n");
    // A document without cameras must still replace "before" with an empty text, so that names
    // from an earlier import can't linger.
    EXPECT_STREQ(rig.cameras->GetText(), "");
}

// The placement of object B when the two-box document is imported an object per node with a scale factor of
// 100 (a NaN matrix when the import fails or B is missing).
static D3DXMATRIX PlacementOfB(const std::string& document) {
    // The rig is local and the matrix is returned by value, so the caller holds nothing that
    // belongs to the engine or its channels.
    Rig rig;
    rig.LinkOutputs();
    rig.LinkInputs(document.c_str(), "Scene");
    rig.LinkValue(SceneImporter::ImportTypeChild, 1);
    rig.LinkValue(SceneImporter::ScaleFactorChild, 100);
    rig.importer->CallChannel();
    EXPECT_EQ(rig.result->GetValue(), 0.0f);
    // The pool holds other kinds of channel as well, so both kind and name are matched before
    // child 0 is taken as the placement matrix.
    for (Orb_Channel* channel : rig.engine.PoolChannels(rig.scene))
        if (channel->GetKindName() == "Object" && channel->GetChannelName() == "B")
            if (const auto* placement = dynamic_cast<const MatrixChannel*>(channel->GetChild(0)))
                return placement->GetMatrix();
    ADD_FAILURE() << "no placement of B";
    // NaN fails every later comparison in the caller, so a missing B can't pass by accident with
    // leftover or zero values.
    D3DXMATRIX missing;
    for (auto& row : missing.m)
        for (float& value : row) value = std::nanf("");
    return missing;
}

TEST(SceneImporterChannel, ScaleFactorMultipliesTheDocumentUnit) {
    // The document's unit is the centimetre: a factor of 100 gives host lengths in metres, so B's
    // translation of 1 unit stays 1.
    const D3DXMATRIX placement = PlacementOfB(WriteTemp("two_boxes_scale.dae", kTwoBoxes));
    // Row 3 of a Direct3D matrix holds the translation, as vectors are rows multiplied from the
    // left. Here 1 unit x 0.01 x 100 = 1; if the factor replaced the document's unit instead of
    // multiplying it, this would be 100.
    EXPECT_FLOAT_EQ(placement.m[3][0], 1.0f);
}

// The channel hands the document's up axis to the reader: B's translation (1, 2, 3) lands where that axis
// puts it in the host's Y-up, left-handed space.
TEST(SceneImporterChannel, DocumentUpAxisTurnsThePlacements) {
    struct Case {
        const char* upAxis;
        D3DXVECTOR3 placed;
    };
    // Y up keeps x and y and mirrors z: (1, 2, -3). Z up swaps y and z: (1, 3, 2). X up takes (-y,
    // x, -z): (-2, 1, -3). The three components differ in size, so a swapped axis can't go
    // unnoticed. The unit does not show, as 0.01 x 100 is 1.
    const Case cases[] = {
        {"Y_UP", {1, 2, -3}},
        {"Z_UP", {1, 3, 2}},
        {"X_UP", {-2, 1, -3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.upAxis);
        // Works on a copy, so each case starts again from the untouched document.
        std::string text = kTwoBoxes;
        const std::string yUp = "<up_axis>Y_UP</up_axis>";
        // The searched text must occur in kTwoBoxes exactly as written here: when find fails it
        // returns npos, and replace then throws. The same holds for the translation below, which
        // occurs once, in node B.
        text.replace(text.find(yUp), yUp.size(), std::string("<up_axis>") + c.upAxis + "</up_axis>");
        const std::string b = "<translate>1 0 0</translate>";
        text.replace(text.find(b), b.size(), "<translate>1 2 3</translate>");
        const std::string document = WriteTemp(std::string("two_boxes_") + c.upAxis + ".dae", text);
        const D3DXMATRIX placement = PlacementOfB(document);
        EXPECT_NEAR(placement.m[3][0], c.placed.x, 1e-5f);
        EXPECT_NEAR(placement.m[3][1], c.placed.y, 1e-5f);
        EXPECT_NEAR(placement.m[3][2], c.placed.z, 1e-5f);
        std::filesystem::remove(document);
    }
}

// tests/cases/skin_node_offset.dae: the node holding the skin is moved by 5 along X; its one joint stands
// at the origin with an identity inverse bind.
const char* kSkinOnAMovedNode = R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
<asset><unit name="m" meter="1"/><up_axis>Y_UP</up_axis></asset>
<library_geometries><geometry id="g"><mesh>
<source id="p"><float_array id="pa" count="9">0 0 0 1 0 0 0 1 0</float_array><technique_common><accessor source="#pa" count="3" stride="3"><param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
<vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
<triangles count="1"><input semantic="VERTEX" source="#v" offset="0"/><p>0 1 2</p></triangles>
</mesh></geometry></library_geometries>
<library_controllers><controller id="skin"><skin source="#g">
<bind_shape_matrix>1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</bind_shape_matrix>
<source id="j"><Name_array id="ja" count="1">Bone</Name_array><technique_common><accessor source="#ja" count="1"><param name="JOINT" type="name"/></accessor></technique_common></source>
<source id="m"><float_array id="ma" count="16">1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</float_array><technique_common><accessor source="#ma" count="1" stride="16"><param name="TRANSFORM" type="float4x4"/></accessor></technique_common></source>
<source id="w"><float_array id="wa" count="1">1</float_array><technique_common><accessor source="#wa" count="1"><param name="WEIGHT" type="float"/></accessor></technique_common></source>
<joints><input semantic="JOINT" source="#j"/><input semantic="INV_BIND_MATRIX" source="#m"/></joints>
<vertex_weights count="3"><input semantic="JOINT" source="#j" offset="0"/><input semantic="WEIGHT" source="#w" offset="1"/><vcount>1 1 1</vcount><v>0 0 0 0 0 0</v></vertex_weights>
</skin></controller></library_controllers>
<library_visual_scenes><visual_scene id="vs">
<node id="Bone" name="Bone" sid="Bone" type="JOINT"/>
<node id="Holder" name="Holder"><translate>5 0 0</translate><instance_controller url="#skin"><skeleton>#Bone</skeleton></instance_controller></node>
</visual_scene></library_visual_scenes>
<scene><instance_visual_scene url="#vs"/></scene></COLLADA>)";

// Where the host draws a skinned mesh's vertices: each by its bones' offsets and worlds (their chains of
// local matrices), weighted (the fourth weight what the three stored leave of one), below `holder`.
std::vector<D3DXVECTOR3> SkinnedPositions(const SkinnedMeshChannel& mesh, const D3DXMATRIX& holder) {
    // Bones are addressed by their position in this list, both by parentIndex and by the blend
    // indices, so the skinning matrices are built in the same order.
    const std::vector<HostBone>& bones = mesh.GetBones();
    std::vector<D3DXMATRIX> skinning(bones.size());
    for (size_t b = 0; b < bones.size(); ++b) {
        D3DXMATRIX world = bones[b].localMatrix;
        // Counts the steps up the chain, so that bones whose parent indices form a ring end the
        // walk after as many steps as there are bones instead of looping for ever. A parent index
        // that is negative or past the end also ends it.
        size_t steps = 0;
        for (int up = bones[b].parentIndex; up >= 0 && static_cast<size_t>(up) < bones.size() && steps < bones.size();
             up = bones[static_cast<size_t>(up)].parentIndex, ++steps) {
            // With row vectors the child's matrix stands on the left: local x parent x
            // grandparent. The reverse order would apply the parent's turn before the bone's own.
            D3DXMatrixMultiply(&world, &world, &bones[static_cast<size_t>(up)].localMatrix);
        }
        D3DXMatrixMultiply(&world, &world, &holder);
        // The offset comes first, taking the vertex into the bone's space, before the bone's world
        // and the holder carry it back out.
        D3DXMatrixMultiply(&skinning[b], &bones[b].offsetMatrix, &world);
    }
    std::vector<D3DXVECTOR3> positions;
    const auto* data = dynamic_cast<const VertexDataChannel*>(mesh.GetChild(0, ChannelSlots::SkinnedMesh::VertexData));
    // An empty list makes the caller's check for three positions fail, so a mesh without vertex
    // data is not passed over.
    if (data == nullptr) return positions;
    // Stops at the shorter of the two lists, since a vertex needs its blend and a blend its
    // vertex.
    for (size_t v = 0; v < data->GetVertices().size() && v < mesh.GetBlends().size(); ++v) {
        const HostBlend& blend = mesh.GetBlends()[v];
        // Stored weights of 0.5, 0.3 and 0.1 leave 0.1 for the fourth. In the test document each
        // vertex has one full weight, so the rest is 0.
        const float weights[4] = {blend.weights[0], blend.weights[1], blend.weights[2],
                                  1.0f - blend.weights[0] - blend.weights[1] - blend.weights[2]};
        D3DXVECTOR3 sum{0, 0, 0};
        for (int k = 0; k < 4; ++k) {
            // Four bone numbers are packed in one integer, the lowest byte first: 0x00000102 gives
            // bone 2 for the first weight and bone 1 for the second.
            const size_t bone = (blend.indices >> (8 * k)) & 0xFFu;
            // An unused influence is skipped before its index matters. A bone number past the end
            // is skipped too, and its share is then missing from the sum, which draws the vertex
            // toward the origin and fails the position checks.
            if (weights[k] == 0.0f || bone >= skinning.size()) continue;
            D3DXVECTOR4 out;
            D3DXVec3Transform(&out, &data->GetVertices()[v].position, &skinning[bone]);
            sum.x += weights[k] * out.x;
            sum.y += weights[k] * out.y;
            sum.z += weights[k] * out.z;
        }
        positions.push_back(sum);
    }
    return positions;
}

// COLLADA's skinning, the sum of weight x joint world x inverse bind x bind shape x vertex, does not apply
// the holder's transform: the triangle stands at x 0 .. 1, where it is written, in every layout that
// builds skins, as the host draws it.
TEST(SceneImporterChannel, SkinsStandWhereTheirJointsPutThem) {
    const std::string document = WriteTemp("skin_node_offset.dae", kSkinOnAMovedNode);
    // Each of these import types must yield a skinned mesh, but they may store it in different
    // channels, so the search below handles both a hierarchy object and separate objects.
    for (const int type : {1, 2, 3}) {
        SCOPED_TRACE(type);
        Rig rig;
        rig.LinkOutputs();
        rig.LinkInputs(document.c_str(), "Scene");
        rig.LinkValue(SceneImporter::ImportTypeChild, static_cast<float>(type));
        rig.importer->CallChannel();
        ASSERT_EQ(rig.result->GetValue(), 0.0f);
        const SkinnedMeshChannel* mesh = nullptr;
        // Identity remains if no holder is found. The check for 5 further down then fails, and the
        // null mesh is caught even earlier.
        D3DXMATRIX holder = D3DXMATRIX::Identity();
        for (Orb_Channel* channel : rig.engine.PoolChannels(rig.scene)) {
            if (auto* tree = dynamic_cast<HierarchyObjectChannel*>(channel)) {
                // The holder node's world, up its parents by name; its one surface.
                const std::vector<HostNode>& nodes = tree->GetNodes();
                // Node matrices are relative to the parent, so the holder's world is its own
                // matrix multiplied by that of each ancestor in turn.
                for (const HostNode& node : nodes) {
                    if (node.name != "Holder" || node.surfaces.empty()) continue;
                    holder = node.matrix;
                    // Parents are linked by name and not by pointer, which is why each step
                    // searches the whole list. The walk ends at a node without a parent or at a
                    // name that is not in the list.
                    for (const HostNode* at = &node; at->hasParent;) {
                        const HostNode* parent = nullptr;
                        for (const HostNode& other : nodes) {
                            if (other.name == at->parentName) parent = &other;
                        }
                        if (parent == nullptr) break;
                        D3DXMatrixMultiply(&holder, &holder, &parent->matrix);
                        at = parent;
                    }
                    // The node stores the number of its surface among the children of the whole
                    // tree, so that number is looked up on the tree's channel.
                    if (auto* surface = channel->GetChild(node.surfaces[0], ChannelSlots::Object::Surfaces))
                        mesh =
                            dynamic_cast<const SkinnedMeshChannel*>(surface->GetChild(0, ChannelSlots::Surface::Mesh));
                }
            } else if (channel->GetKindName() == "Object" && channel->GetChannelName() == "Holder") {
                // A separate object carries its placement in child 0, as in PlacementOfB, and has
                // its surface first in its slot.
                if (auto* placement = dynamic_cast<const MatrixChannel*>(channel->GetChild(0)))
                    holder = placement->GetMatrix();
                if (auto* surface = channel->GetChild(0, ChannelSlots::Object::Surfaces))
                    mesh = dynamic_cast<const SkinnedMeshChannel*>(surface->GetChild(0, ChannelSlots::Surface::Mesh));
            }
        }
        // Must stop the test here, because the mesh is dereferenced below.
        ASSERT_NE(mesh, nullptr);
        EXPECT_FLOAT_EQ(holder.m[3][0], 5.0f);  // the holder stays where the document puts it
        // The holder adds 5, so the bones have to take it away again: the vertex written at x 1
        // must come out of them at -4 to be drawn at 1. Without that the triangle would span 5 to
        // 6.
        const std::vector<D3DXVECTOR3> positions = SkinnedPositions(*mesh, holder);
        ASSERT_EQ(positions.size(), 3u);
        // Both start well outside the expected 0 to 1, so the first vertex replaces them.
        float lowest = 100.0f, highest = -100.0f;
        for (const D3DXVECTOR3& p : positions) {
            lowest = std::min(lowest, p.x);
            highest = std::max(highest, p.x);
            EXPECT_NEAR(p.z, 0.0f, 1e-5f);
        }
        EXPECT_NEAR(lowest, 0.0f, 1e-5f);
        EXPECT_NEAR(highest, 1.0f, 1e-5f);
    }
    std::filesystem::remove(document);
}

#ifndef _WIN32
// A triangle whose material's diffuse texture is the image "pipe.png" beside the document.
const char* kTexturedTriangle = R"(<?xml version="1.0"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <library_images><image id="img"><init_from>pipe.png</init_from></image></library_images>
  <library_effects><effect id="fx"><profile_COMMON><technique sid="t"><lambert>
    <diffuse><texture texture="img" texcoord="uv"/></diffuse></lambert></technique></profile_COMMON></effect></library_effects>
  <library_materials><material id="mat"><instance_effect url="#fx"/></material></library_materials>
  <library_geometries><geometry id="tri"><mesh>
    <source id="p"><float_array id="pa" count="9">0 0 0 1 0 0 0 1 0</float_array>
      <technique_common><accessor source="#pa" count="3" stride="3"><param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
    <vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
    <triangles count="1" material="m"><input semantic="VERTEX" source="#v" offset="0"/><p>0 1 2</p></triangles>
  </mesh></geometry></library_geometries>
  <library_visual_scenes><visual_scene id="vs">
    <node id="a" name="A"><instance_geometry url="#tri"><bind_material><technique_common><instance_material symbol="m" target="#mat"/></technique_common></bind_material></instance_geometry></node>
  </visual_scene></library_visual_scenes>
  <scene><instance_visual_scene url="#vs"/></scene>
</COLLADA>)";

// A FIFO stands for anything that is not a regular file: opening it for reading would wait for
// a writer for ever, so the import must neither read the document from it nor take it for an image.
TEST(SceneImporterChannel, NeverWaitsOnAPipeNamedAsDocumentOrImage) {
    // The process id gives each run its own folder, which can be deleted whole at the end. The
    // document must share it with the image, since the texture is named by a bare file name.
    const auto folder = std::filesystem::temp_directory_path() / ("scene_importer_fifo_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto pipe = folder / "pipe.png";
    const auto pipeDocument = folder / "pipe.dae";
    // Some file systems refuse FIFOs. The folder is removed before skipping because the skip
    // returns at once.
    if (mkfifo(pipe.c_str(), 0600) != 0 || mkfifo(pipeDocument.c_str(), 0600) != 0) {
        std::filesystem::remove_all(folder);
        GTEST_SKIP() << "no FIFOs here";
    }
    const auto document = folder / "textured.dae";
    std::ofstream(document, std::ios::binary) << kTexturedTriangle;

    // A missing image leaves the surface without a texture; a regular file in its place gives one.
    auto texturedSurfaces = [&] {
        Rig rig;
        rig.LinkOutputs();
        rig.LinkInputs(document.c_str(), "Scene");
        rig.LinkValue(SceneImporter::ImportTypeChild, 1);
        rig.importer->CallChannel();
        EXPECT_EQ(rig.result->GetValue(), 0.0f);
        int surfaces = 0, textured = 0;
        for (Orb_Channel* channel : rig.engine.PoolChannels(rig.scene)) {
            if (!dynamic_cast<SurfaceChannel*>(channel)) continue;
            ++surfaces;
            // Counted apart from the surfaces, so that a missing texture can be told from a
            // missing surface.
            if (dynamic_cast<TextureChannel*>(channel->GetChild(0, 2))) ++textured;
        }
        EXPECT_EQ(surfaces, 1);
        return textured;
    };
    // The FIFO is still in place: the import succeeds with one surface and merely leaves out the
    // texture.
    EXPECT_EQ(texturedSurfaces(), 0);
    // The FIFO must go first, as opening it for writing would wait for a reader.
    std::filesystem::remove(pipe);
    std::ofstream(pipe, std::ios::binary) << "image";
    // The counterpart to the check above: the same document does give a texture, so the 0 came
    // from the FIFO and not from a faulty material.
    EXPECT_EQ(texturedSurfaces(), 1);

    Rig fromPipe;
    fromPipe.LinkOutputs();
    fromPipe.LinkInputs(pipeDocument.c_str(), "Scene");
    // Nobody ever writes to this FIFO, so an import that opened it for reading would hang here. It
    // has to report 1, the same as for a missing file.
    fromPipe.importer->CallChannel();
    EXPECT_EQ(fromPipe.result->GetValue(), 1.0f);
    std::filesystem::remove_all(folder);
}
#endif

// The record is shared and writable, so each call has to fill it again. Spoiling the name through
// the first pointer shows that the second call restores it.
TEST(PluginLibrary, TypeRecordIsStaticAndFilled) {
    ChannelType* first = GetType();
    std::memset(first->name, 'x', 10);
    ChannelType* second = GetType();
    EXPECT_EQ(first, second);
    EXPECT_STREQ(second->name, "SceneImporter");
    // Starts at the terminator, index 13, and requires zeros to the end of the array, so no bytes
    // of an earlier, longer name can remain.
    for (size_t i = std::strlen("SceneImporter"); i < sizeof(second->name); ++i) EXPECT_EQ(second->name[i], 0);
    EXPECT_EQ(GuidToString(second->guid), "3090BC3C-E6B0-4CFA-8D3E-14D988A17828");
    EXPECT_EQ(GuidToString(second->secondGuid), "3090BC3C-E6B0-4CFA-8D3E-14D988A17828");
    EXPECT_EQ(second->kindFlag, 1);
    EXPECT_EQ(second->version, 0);
    // These ranges are checked by byte offset, which ties the record to a fixed layout: moving or
    // resizing a field breaks the test even if the named fields still read correctly.
    const auto* bytes = reinterpret_cast<const unsigned char*>(second);
    for (size_t i = 112; i < 120; ++i) EXPECT_EQ(bytes[i], 0) << i;
    for (size_t i = 124; i < 128; ++i) EXPECT_EQ(bytes[i], 0) << i;
}

// Both lists are compared in order, so an added dependency has to be entered here at the same
// position.
TEST(PluginLibrary, DeclaresDependenciesInOrder) {
    SceneImporter importer;
    Orb_List list;
    importer.DoDependencyInit(&list);
    EXPECT_EQ(list.files, (std::vector<std::string>{"MSVCR80.DLL", "MSVCP80.DLL", "MSVCM80.DLL",
                                                    "Microsoft.VC80.CRT.manifest", "FCollada.dll", "d3dx9_31.dll"}));
    const char* types[] = {
        "2DFC141F-B06C-47B3-B7F9-2ABFB08C190E", "624FAFE1-326D-4444-8768-D0D405FE0D23",
        "59A93B79-C960-4E83-A1AE-6D3811315C09", "10C20C0A-7A55-4084-8676-95E5699BCEC2",
        "3237CF29-DB73-47D8-B4B9-A6CE2E1E60F1", "BC052C38-2D5D-4F0C-A0CA-654D0AFC584A",
        "376A9C13-8D66-49EC-BAE5-D59BE13BC519", "21A8923D-B908-4104-AE88-B6718D8A8678",
        "18F9C150-2530-4B16-9D95-D31ECC69425F", "4DD461D0-7C4E-45EF-91AB-F211F9B920F2",
        "9D045960-EAC2-4C40-9BBF-10F32F7FA305", "BE69CCC4-CFC1-4362-AC81-767D199BBFC3",
        "1118038E-554C-492C-8E03-928F76A7EEC0", "63C9809D-F615-4FED-A77C-B8F071AA3DB0",
    };
    // Asserted before the loop, which would otherwise index past the end of a shorter list.
    ASSERT_EQ(list.channelTypes.size(), std::size(types));
    for (size_t i = 0; i < std::size(types); ++i) EXPECT_EQ(GuidToString(list.channelTypes[i]), types[i]) << i;
}

// The file's stem is the GUID that the type record also reports, so the two must change together.
TEST(PluginLibrary, LoadsByFileNameAndExportsPlainNames) {
    const std::string file = SCENE_PLUGIN_FILE;
    EXPECT_EQ(std::filesystem::path(file).stem().string(), "3090BC3C-E6B0-4CFA-8D3E-14D988A17828");
    std::string error;
    void* library = OpenLibrary(file, error);
    ASSERT_NE(library, nullptr) << error;
    // The lookup returns an untyped address. The signature in the cast must match the exported
    // function, since neither compiler nor linker can check it.
    auto getType = reinterpret_cast<ChannelType* (*)()>(FindLibrarySymbol(library, "GetType"));
    auto initDll = reinterpret_cast<Orb_Channel* (*)()>(FindLibrarySymbol(library, "InitDLL"));
    ASSERT_NE(getType, nullptr);
    ASSERT_NE(initDll, nullptr);
    EXPECT_STREQ(getType()->name, "SceneImporter");
    Orb_Channel* channel = initDll();
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->GetChannelName(), "SceneImporter");
    EXPECT_EQ(channel->ChildCreations().size(), 9u);
    // InitDLL hands the channel over to the caller. It must be deleted before the library is
    // closed, because its destructor lives in the library's code and would be gone afterwards.
    delete channel;
    CloseLibrary(library);
}
