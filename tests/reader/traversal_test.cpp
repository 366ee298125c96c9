/*
 * Feeds small COLLADA documents, built as strings, through ColladaSceneReader and checks the
 * objects that come out: names, placements, children, pivots and winding. CollectFrom loads a text
 * and collects it in one layout; reading the reader's document or calling CollectObjects again
 * relies on that having succeeded. MergedWorld bakes the geometry into one object in world space,
 * SeparateObjects gives an object per node with geometry at its world matrix, SharedInstances
 * joins nodes that place the same geometry, and Hierarchy keeps the node tree with local matrices.
 * Expected values are in the host's frame, where Z is the document's Z negated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/fcollada/FCollada.h"
#include "reader/collada_scene_reader.h"
#include "reader/reading_context.h"
#include "tests/fcollada/fcd_test_support.h"
#include "tests/reader/mesh_document.h"

using namespace scene_test;

namespace {

// The corners lie in the plane z = 0, so mirroring Z does not move them and a nonzero Z in a
// result can only come from a node's transform.
const std::string kTriangle = MeshGeometry("g", {0, 0, 0, 1, 0, 0, 0, 1, 0}, TrianglesGroup("g", "m", "0 1 2", 1));
// A second geometry with its own id, for tests that need a node to place something other than "g";
// its legs are 2 long instead of 1.
const std::string kOtherTriangle = MeshGeometry("h", {0, 0, 0, 2, 0, 0, 0, 2, 0}, TrianglesGroup("h", "m", "0 1 2", 1));

// Both geometries are in every document built with this, placed or not, so object counts in the
// tests also show that an unplaced geometry yields no object. The extra text goes in as further
// top-level libraries, such as animations or library nodes.
std::string Libraries(const std::string& extra = "") {
    return "<library_geometries>" + kTriangle + kOtherTriangle + "</library_geometries>" + Material("m") + extra;
}

// Content for a node that places triangle "g" with material "m"; despite the name, one instance
// adds one triangle with three vertices.
const std::string kBox = InstanceGeometry("g", {"m"});

// Lists one level only and keeps its order. Objects nested in children do not show up, so the
// Hierarchy checks pass a children vector in directly.
std::vector<std::string> Names(const std::vector<ImportedObject>& objects) {
    std::vector<std::string> names;
    for (const ImportedObject& object : objects) names.push_back(object.name);
    return names;
}

// Matrices act on row vectors, so the translation is in row 3. Rotation, scale and shear are not
// looked at here; where they matter the tests compare whole matrices with ExpectMatrixNear.
void ExpectTranslation(const D3DXMATRIX& m, float x, float y, float z) {
    EXPECT_NEAR(m.m[3][0], x, 1e-5);
    EXPECT_NEAR(m.m[3][1], y, 1e-5);
    EXPECT_NEAR(m.m[3][2], z, 1e-5);
}

// Compares element by element, so a failure names the row and column that differ instead of just
// saying the matrices are unequal.
void ExpectMatrixNear(const D3DXMATRIX& a, const D3DXMATRIX& b) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(a.m[r][c], b.m[r][c], 1e-5) << "element " << r << "," << c;
    }
}

// A translation of the node's "trans" transform animated over one second.
std::string TranslationAnimation(const std::string& nodeId) {
    // Two keys, (0, 2, 0) at time 0 and (0, 3, 0) at time 1, stored with stride 3. The channel
    // finds its target by node id and transform sid, so the node must have a transform with sid
    // "trans", and the id passed in is the node's id, not its name.
    return "<library_animations><animation id=\"anim\">" + FloatSource("anim-in", {0, 1}, 1) +
           FloatSource("anim-out", {0, 2, 0, 0, 3, 0}, 3) +
           "<sampler id=\"anim-s\"><input semantic=\"INPUT\" source=\"#anim-in\"/>"
           "<input semantic=\"OUTPUT\" source=\"#anim-out\"/></sampler>"
           "<channel source=\"#anim-s\" target=\"" +
           nodeId + "/trans\"/></animation></library_animations>";
}

// The empty check is needed because all_of is true for an empty range: without it a bare "Box_"
// with no number after it would pass as a proper suffix.
bool IsDecimal(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// The first node keeps the plain name and the later ones get "Box_" and a number. The exact
// numbers are left open; what must hold is that they differ from each other and come out the same
// again.
TEST(SceneTraversal, EqualNamesAreMadeUniqueTheSameWayEveryPass) {
    const std::string text = ColladaText(Libraries(), Node("Box", kBox) + Node("Box", kBox) + Node("Box", kBox));
    ColladaSceneReader reader;
    std::vector<ImportedObject> objects;
    ASSERT_TRUE(CollectFrom(reader, text, SeparateObjects, objects));
    const std::vector<std::string> names = Names(objects);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "Box");
    for (size_t i = 1; i < 3; ++i) {
        // Calling rfind with position 0 tests for a prefix. It is an ASSERT because substr(4) on
        // the next line needs at least the four characters of "Box_" and would throw on a shorter
        // name.
        ASSERT_EQ(names[i].rfind("Box_", 0), 0u) << names[i];
        EXPECT_TRUE(IsDecimal(names[i].substr(4))) << names[i];
    }
    EXPECT_NE(names[1], names[2]);

    // A second pass, and a second import of the same document, give the same names.
    ASSERT_EQ(reader.CollectObjects(objects), CollectStatus::Collected);
    // Equality of the whole list also shows that the pass replaced the vector's contents: had it
    // appended, there would be six names here, not three.
    EXPECT_EQ(Names(objects), names);
    ColladaSceneReader again;
    ASSERT_TRUE(CollectFrom(again, text, SeparateObjects, objects));
    EXPECT_EQ(Names(objects), names);

    // Merged into one object, nothing is renamed: the object carries the scene root's name.
    ColladaSceneReader merged;
    ASSERT_TRUE(CollectFrom(merged, text, MergedWorld, objects));
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].name, "Scene");
    // Three nodes with one triangle each, all in the single merged object, which then needs just
    // one placement.
    EXPECT_EQ(objects[0].triangles.size(), 3u);
    EXPECT_EQ(objects[0].placements.size(), 1u);
}

// Two different names with equal hashes must not be taken for duplicates, so recognising a used
// name has to compare the names themselves and not only their hashes.
TEST(SceneTraversal, NamesSharingAHashAreNotRenamed) {
    // h·9 + byte: "Box00" then '9' and "Box01" then '0' end on the same hash.
    const auto hashOf = [](const std::string& name) {
        // Hashes the characters without a terminating null, as the arithmetic above assumes. After
        // the common "Box0", '0' then '9' adds 48·9 + 57 = 489, and '1' then '0' adds 49·9 + 48 =
        // 489.
        VertexWeldHash hash;
        hash.Add(name.data(), name.size());
        return hash.Result();
    };
    // Guards the premise of the test: if the hash function changed and these two no longer
    // collided, the checks below would pass without proving anything.
    ASSERT_EQ(hashOf("Box009"), hashOf("Box010"));

    const std::string text = ColladaText(
        Libraries(), Node("Box009", kBox) + Node("Box010", kBox) + Node("Box010", kBox) + Node("Box009", kBox));
    ColladaSceneReader reader;
    std::vector<ImportedObject> objects;
    ASSERT_TRUE(CollectFrom(reader, text, SeparateObjects, objects));
    std::vector<std::string> names = Names(objects);
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[0], "Box009");
    EXPECT_EQ(names[1], "Box010");
    // Only a name given before is renamed, from its own name.
    ASSERT_EQ(names[2].rfind("Box010_", 0), 0u) << names[2];
    EXPECT_TRUE(IsDecimal(names[2].substr(7))) << names[2];
    ASSERT_EQ(names[3].rfind("Box009_", 0), 0u) << names[3];
    EXPECT_TRUE(IsDecimal(names[3].substr(7))) << names[3];
    // Sorting brings equal names together so that adjacent_find can detect them. It has to come
    // after the checks by index, since it destroys the document order they depend on.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

TEST(SceneTraversal, ChildPlacementPerLayout) {
    // Group turns a quarter about Y and moves; Box01 moves along X inside it.
    const std::string text =
        ColladaText(Libraries(), Node("Group", "<translate>1 2 3</translate><rotate>0 1 0 90</rotate>" +
                                                   Node("Box01", "<translate>4 0 0</translate>" + kBox)));

    ColladaSceneReader separate;
    std::vector<ImportedObject> objects;
    ASSERT_TRUE(CollectFrom(separate, text, SeparateObjects, objects));
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].name, "Box01");
    ASSERT_EQ(objects[0].placements.size(), 1u);
    // Document world position (1, 2, 3) + rotated (4, 0, 0) = (1, 2, -1), Z mirrored.
    ExpectTranslation(objects[0].placements[0], 1, 2, 1);
    // The expected matrix is worked out from the loaded nodes' own transforms, converted to the
    // host's frame, which also covers the quarter turn that ExpectTranslation cannot see.
    const FCDSceneNode* group = separate.Context().document->GetVisualSceneInstance()->GetChild(0);
    const FCDSceneNode* box = group->GetChild(0);
    D3DXMATRIX expected;
    const D3DXMATRIX boxLocal =
        ConvertMatrix(MatrixFromCollada(box->ToMatrix()), separate.Context().settings.DocumentFrame());
    const D3DXMATRIX groupLocal =
        ConvertMatrix(MatrixFromCollada(group->ToMatrix()), separate.Context().settings.DocumentFrame());
    // With row vectors the child's matrix goes first and the parent's second. Swapped, Box01's
    // offset of 4 along X would not be turned by the group's rotation.
    D3DXMatrixMultiply(&expected, &boxLocal, &groupLocal);
    ExpectMatrixNear(objects[0].placements[0], expected);
    EXPECT_FALSE(objects[0].hasPivot);

    ColladaSceneReader hierarchy;
    ASSERT_TRUE(CollectFrom(hierarchy, text, Hierarchy, objects));
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].name, "Scene");
    ASSERT_EQ(objects[0].children.size(), 1u);
    const ImportedObject& groupObject = objects[0].children[0];
    EXPECT_EQ(groupObject.name, "Group");
    ASSERT_EQ(groupObject.children.size(), 1u);
    const ImportedObject& boxObject = groupObject.children[0];
    EXPECT_EQ(boxObject.name, "Box01");
    EXPECT_EQ(boxObject.vertices.size(), 3u);
    ASSERT_EQ(boxObject.placements.size(), 1u);
    // In this layout a placement is relative to the parent object, so Box01 keeps its plain (4, 0,
    // 0); the group's turn and move must not be multiplied in a second time.
    ExpectMatrixNear(boxObject.placements[0], boxLocal);
    ExpectTranslation(boxObject.placements[0], 4, 0, 0);
}

// A static leaf whose name contains "pivot" carries its own matrix as the pivot and sits at its
// parent's world matrix, in SeparateObjects only.
TEST(SceneTraversal, PivotNodes) {
    // The first two rows meet all conditions and show that letter case does not matter. The other
    // rows each break one: no "pivot" in the name, a child node, a second geometry, an animated
    // transform, and a layout other than SeparateObjects.
    const struct {
        const char* name;
        std::string content;  // inside the node, after its transform
        std::string libraries;
        int32_t importType;
        bool pivot;
    } cases[] = {
        {"Box01_PIVOT", kBox, "", SeparateObjects, true},
        {"box01 Pivot", kBox, "", SeparateObjects, true},
        {"Box01", kBox, "", SeparateObjects, false},
        {"Box01_PIVOT", kBox + Node("Child", ""), "", SeparateObjects, false},
        {"Box01_PIVOT", kBox + InstanceGeometry("h", {"m"}), "", SeparateObjects, false},
        {"Box01_PIVOT", kBox, TranslationAnimation("Box01_PIVOT-id"), SeparateObjects, false},
        {"Box01_PIVOT", kBox, "", SharedInstances, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " type " + std::to_string(c.importType) + " " + c.content.substr(0, 40) +
                     (c.libraries.empty() ? "" : " animated"));
        const std::string text =
            ColladaText(Libraries(c.libraries),
                        Node("Parent", "<translate>1 0 0</translate>" +
                                           Node(c.name, "<translate sid=\"trans\">0 2 0</translate>" + c.content)));
        ColladaSceneReader reader;
        std::vector<ImportedObject> objects;
        ASSERT_TRUE(CollectFrom(reader, text, c.importType, objects));
        // One object in all rows: the empty "Child" node gives none of its own, and the two
        // geometries placed by one node share that node's object.
        ASSERT_EQ(objects.size(), 1u);
        const ImportedObject& object = objects[0];
        EXPECT_EQ(object.name, c.name);
        EXPECT_EQ(object.hasPivot, c.pivot);
        ASSERT_EQ(object.placements.size(), 1u);
        // The parent moves by (1, 0, 0) and the node by (0, 2, 0). As a pivot the node's part is
        // kept apart in pivotMatrix; otherwise the two combine to (1, 2, 0). The animated row
        // gives that value too, because its first key equals the written translation.
        if (c.pivot) {
            ExpectTranslation(object.placements[0], 1, 0, 0);
            ExpectTranslation(object.pivotMatrix, 0, 2, 0);
        } else {
            ExpectTranslation(object.placements[0], 1, 2, 0);
            ExpectMatrixNear(object.pivotMatrix, D3DXMATRIX::Identity());
        }
    }
}

TEST(SceneTraversal, SharedInstancesShareOneObject) {
    // A and the first B place the same geometry, while the second B places another one. That gives
    // two objects from three nodes, and a repeated name on a node that needs its own object.
    const std::string text = ColladaText(Libraries(), Node("A", "<translate>1 0 0</translate>" + kBox) +
                                                          Node("B", "<translate>2 0 0</translate>" + kBox) +
                                                          Node("B", InstanceGeometry("h", {"m"})));
    ColladaSceneReader reader;
    std::vector<ImportedObject> objects;
    ASSERT_TRUE(CollectFrom(reader, text, SharedInstances, objects));
    ASSERT_EQ(objects.size(), 2u);
    // The shared object is named after the first node that places the geometry, and its placements
    // follow document order: A at x = 1, then B at x = 2.
    EXPECT_EQ(objects[0].name, "A");
    ASSERT_EQ(objects[0].placements.size(), 2u);
    ExpectTranslation(objects[0].placements[0], 1, 0, 0);
    ExpectTranslation(objects[0].placements[1], 2, 0, 0);
    // The shared node's name was taken: the third node is renamed.
    ASSERT_EQ(objects[1].name.rfind("B_", 0), 0u) << objects[1].name;
    EXPECT_TRUE(IsDecimal(objects[1].name.substr(2)));
    EXPECT_EQ(objects[1].placements.size(), 1u);

    // Separate objects keep one object per node.
    ColladaSceneReader separate;
    ASSERT_TRUE(CollectFrom(separate, text, SeparateObjects, objects));
    EXPECT_EQ(objects.size(), 3u);
}

TEST(SceneTraversal, NodesWithoutGeometryPerLayout) {
    const std::string text =
        ColladaText(Libraries(),
                    Node("Empty", "<translate>0 0 5</translate>" + Node("Box", "<translate>1 0 0</translate>" + kBox)));
    // Only Hierarchy keeps a node without geometry as an object. The list layouts drop "Empty",
    // yet its translation still counts in the placement of the node below it.
    const struct {
        int32_t importType;
        std::vector<std::string> names;
    } cases[] = {
        {MergedWorld, {"Scene"}},
        {SeparateObjects, {"Box"}},
        {SharedInstances, {"Box"}},
        {Hierarchy, {"Scene"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.importType);
        ColladaSceneReader reader;
        std::vector<ImportedObject> objects;
        ASSERT_TRUE(CollectFrom(reader, text, c.importType, objects));
        EXPECT_EQ(Names(objects), c.names);
        ASSERT_FALSE(objects.empty());
        if (c.importType == MergedWorld) {
            // Geometry in world space: the document's (1, 0, 5) + corner, Z mirrored.
            ASSERT_EQ(objects[0].vertices.size(), 3u);
            // The first vertex comes from a corner with x = 0, so 1 is purely the node's offset;
            // the corner (1, 0, 0) would be at x = 2. All three corners share z = -5.
            EXPECT_NEAR(objects[0].vertices[0].position.x, 1.0f, 1e-5);
            EXPECT_NEAR(objects[0].vertices[0].position.z, -5.0f, 1e-5);
        } else if (c.importType == Hierarchy) {
            ASSERT_EQ(objects[0].children.size(), 1u);
            EXPECT_EQ(objects[0].children[0].name, "Empty");
            // The object is there to carry the translation and the child, so it has no vertices of
            // its own.
            EXPECT_TRUE(objects[0].children[0].vertices.empty());
            ASSERT_EQ(objects[0].children[0].children.size(), 1u);
            EXPECT_EQ(objects[0].children[0].children[0].vertices.size(), 3u);
        } else {
            ASSERT_EQ(objects[0].placements.size(), 1u);
            ExpectTranslation(objects[0].placements[0], 1, 0, -5);
        }
    }
}

TEST(SceneTraversal, JointsAreLeftOutAndAJointRootFailsThePass) {
    // The joint holds an ordinary node with geometry, so this also shows that leaving out a joint
    // leaves out everything below it, while its sibling Box is still collected.
    const std::string text = ColladaText(Libraries(), "<node id=\"j\" name=\"Hip\" sid=\"Hip\" type=\"JOINT\">" +
                                                          Node("UnderJoint", kBox) + "</node>" + Node("Box", kBox));
    ColladaSceneReader reader;
    std::vector<ImportedObject> objects;
    ASSERT_TRUE(CollectFrom(reader, text, SeparateObjects, objects));
    EXPECT_EQ(Names(objects), std::vector<std::string>{"Box"});

    // The flag is set on the loaded document, so the next CollectObjects call has to look at the
    // root again rather than reuse anything from the first pass.
    reader.Context().document->GetVisualSceneInstance()->isJoint = true;
    EXPECT_EQ(reader.CollectObjects(objects), CollectStatus::RootIsJoint);
    // The vector still held Box from the pass before. A failed pass must empty it, or a caller
    // would go on with objects from an earlier result.
    EXPECT_TRUE(objects.empty());
}

TEST(SceneTraversal, NodeInstancesAndCycles) {
    // "Loop" instances itself, so following instances without a check would never end. It also
    // holds geometry, which makes each visit countable as an object.
    const std::string library = "<library_nodes>" + Node("Ref", "<translate>0 1 0</translate>" + kBox) +
                                "<node id=\"Loop-id\" name=\"Loop\"><instance_node url=\"#Loop-id\"/>" + kBox +
                                "</node></library_nodes>";
    const std::string text = ColladaText(
        Libraries(library), Node("Holder", "<translate>5 0 0</translate><instance_node url=\"#Ref-id\"/>" + kBox) +
                                Node("Cycle", "<instance_node url=\"#Loop-id\"/>"));

    ColladaSceneReader separate;
    std::vector<ImportedObject> objects;
    ASSERT_TRUE(CollectFrom(separate, text, SeparateObjects, objects));
    // The instanced node first (placed inside the holder), then the holder, then the cycle, visited once.
    const std::vector<std::string> names = Names(objects);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "Ref");
    EXPECT_EQ(names[1], "Holder");
    EXPECT_EQ(names[2], "Loop");
    // Ref's own (0, 1, 0) plus the holder's (5, 0, 0). The instance adds to the library node's
    // transform and does not replace it.
    ExpectTranslation(objects[0].placements[0], 5, 1, 0);
    ExpectTranslation(objects[1].placements[0], 5, 0, 0);

    ColladaSceneReader hierarchy;
    ASSERT_TRUE(CollectFrom(hierarchy, text, Hierarchy, objects));
    ASSERT_EQ(objects.size(), 1u);
    // The instanced node is a sibling placed before the holder, the holder's local matrix folded in.
    const std::vector<std::string> children = Names(objects[0].children);
    // Loop comes before Cycle for the same reason Ref comes before Holder. Cycle has no geometry,
    // so it appears in this layout but not in the list above.
    ASSERT_EQ(children.size(), 4u);
    EXPECT_EQ(children[0], "Ref");
    EXPECT_EQ(children[1], "Holder");
    EXPECT_EQ(children[2], "Loop");
    EXPECT_EQ(children[3], "Cycle");
    ExpectTranslation(objects[0].children[0].placements[0], 5, 1, 0);
}

// A node reached through instance_node is placed by the node that instances it, so its triangles wind
// as that placement mirrors, exactly as if it were written there as a child; the library node's own
// parents in library_nodes place nothing and mirror nothing here.
TEST(SceneTraversal, NodeInstancesWindAsTheirPlacementMirrors) {
    // "Nested" sits under a library node that mirrors Z. An instance of Nested alone must not pick
    // up that scale, which the second and third cases check with a plain and a mirroring holder.
    const std::string library = "<library_nodes>" + Node("Ref", kBox) +
                                Node("LibraryFlip", "<scale>1 1 -1</scale>" + Node("Nested", kBox)) +
                                "</library_nodes>";
    // No winding is written down as expected. Each case is collected in two spellings of the same
    // scene, and the one with the node written in place serves as the reference.
    struct Case {
        const char* what;
        std::string instanced;  // the scene through instance_node
        std::string written;    // the same scene with the node written in place
    } cases[] = {
        {"a mirroring node instances a plain library node",
         Node("Holder", "<scale>-1 1 1</scale><instance_node url=\"#Ref-id\"/>"),
         Node("Holder", "<scale>-1 1 1</scale>" + Node("Ref", kBox))},
        {"a plain node instances a node whose library parent mirrors",
         Node("Holder", "<instance_node url=\"#Nested-id\"/>"), Node("Holder", Node("Nested", kBox))},
        {"a mirroring node instances a node whose library parent mirrors",
         Node("Holder", "<scale>-1 1 1</scale><instance_node url=\"#Nested-id\"/>"),
         Node("Holder", "<scale>-1 1 1</scale>" + Node("Nested", kBox))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (ImportType type : {SeparateObjects, Hierarchy, MergedWorld}) {
            SCOPED_TRACE(type);
            ColladaSceneReader instancedReader, writtenReader;
            std::vector<ImportedObject> instanced, written;
            ASSERT_TRUE(CollectFrom(instancedReader, ColladaText(Libraries(library), c.instanced), type, instanced));
            ASSERT_TRUE(CollectFrom(writtenReader, ColladaText(Libraries(library), c.written), type, written));
            std::vector<const ImportedObject*> a, b;
            // The lambda receives itself as an argument because it cannot refer to itself by name
            // while being defined. It gathers the objects that have triangles at any depth, so
            // Hierarchy, where the mesh sits in nested children, can be compared with the flat
            // layouts. The pointers refer into the two vectors, which must not change while they
            // are in use.
            const auto flatten = [](const std::vector<ImportedObject>& objects, std::vector<const ImportedObject*>& out,
                                    const auto& self) -> void {
                for (const ImportedObject& object : objects) {
                    if (!object.triangles.empty()) out.push_back(&object);
                    self(object.children, out, self);
                }
            };
            flatten(instanced, a, flatten);
            flatten(written, b, flatten);
            ASSERT_EQ(a.size(), 1u);
            ASSERT_EQ(b.size(), 1u);
            EXPECT_EQ(a[0]->mirrored, b[0]->mirrored);
            ASSERT_EQ(a[0]->triangles.size(), b[0]->triangles.size());
            for (size_t t = 0; t < a[0]->triangles.size(); ++t) {
                // Corners are compared position by position, so a reversed triangle fails, and so
                // does one with the same winding that starts at a different corner.
                for (int k = 0; k < 3; ++k) EXPECT_EQ(a[0]->triangles[t].indices[k], b[0]->triangles[t].indices[k]);
            }
        }
    }
}

// How deep a node sits among ordinary child nodes does not limit the node instances it holds.
TEST(SceneTraversal, NodeInstanceDeepInTheHierarchy) {
    const std::string library = "<library_nodes>" + Node("Ref", kBox) + "</library_nodes>";
    std::string chain = Node("Bottom", "<instance_node url=\"#Ref-id\"/>");
    // Counting down puts Level99 directly around Bottom and Level0 outermost, so the instance sits
    // below 100 ancestors. None of these nodes has geometry, which leaves Ref as the only object.
    for (int depth = 99; depth >= 0; --depth) chain = Node("Level" + std::to_string(depth), chain);

    ColladaSceneReader reader;
    std::vector<ImportedObject> objects;
    ASSERT_TRUE(CollectFrom(reader, ColladaText(Libraries(library), chain), SeparateObjects, objects));
    const std::vector<std::string> names = Names(objects);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], "Ref");
}

// A document without a visual scene yields no objects, and says so when it holds what a scene would have
// placed; a <scene> naming a missing one is the load's to report, once.
TEST(SceneTraversal, DocumentWithoutVisualSceneYieldsNoObjects) {
    const std::string effectsOnly =
        "<library_effects><effect id=\"fx\"><profile_COMMON><technique sid=\"t\"><lambert/></technique>"
        "</profile_COMMON></effect></library_effects>";
    // A null entry requires that nothing at all is reported. The other entries are searched for as
    // part of the one report, so the wording around them may vary.
    const struct {
        const char* label;
        std::string body;
        const char* reported;  // null: nothing
    } cases[] = {
        {"geometry without a scene", Libraries(), "no visual scene to place them: nothing is imported"},
        {"effects only", effectsOnly, nullptr},
        {"a scene that is not there", Libraries() + "<scene><instance_visual_scene url=\"#nosuch\"/></scene>",
         "visual scene \"#nosuch\" not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The text is put together by hand because the documents the other tests get from
        // ColladaText have a scene root, and its absence is the point here.
        const std::string text =
            "<?xml version=\"1.0\"?><COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">"
            "<asset><up_axis>Y_UP</up_axis></asset>" +
            c.body + "</COLLADA>";
        // The collector is not passed to the reader, so it has to exist before the load starts in
        // order to hold the reports made during it.
        fcdtest::ReportCollector collector;
        ColladaSceneReader reader;
        // Starts with two objects on purpose: the vector is empty afterwards only if the pass
        // cleared it, not merely because nothing was added.
        std::vector<ImportedObject> objects(2);
        // Having no scene is not a failure; the call succeeds and the outcome shows only in the
        // empty vector and the report.
        ASSERT_TRUE(CollectFrom(reader, text, Hierarchy, objects));
        EXPECT_TRUE(objects.empty());
        if (c.reported == nullptr) {
            EXPECT_TRUE(collector.reports().empty()) << fcdtest::Join(collector.reports());
            continue;
        }
        // Exactly one report: a scene that cannot be found must not also bring up the message
        // about geometry without a visual scene.
        ASSERT_EQ(collector.reports().size(), 1u) << fcdtest::Join(collector.reports());
        EXPECT_NE(collector.reports()[0].find(c.reported), std::string::npos) << collector.reports()[0];
    }
}

// A sheared node matrix survives: the triangle's corner (0, 1, 0) moves to (0.5, 1, 0), which in the
// host's mirrored Z is still (0.5, 1, 0); the separate layout carries the same matrix as placement.
TEST(SceneTraversal, ShearedMatricesKeepTheirShear) {
    // COLLADA writes matrices row by row for column vectors, so the 0.5 in the first row makes x'
    // = x + 0.5·y.
    const std::string sheared = "<matrix>1 0.5 0 0  0 1 0 0  0 0 1 0  0 0 0 1</matrix>";
    const std::string text = ColladaText(Libraries(), Node("Slanted", sheared + kBox));
    ColladaSceneReader reader;
    std::vector<ImportedObject> merged;
    ASSERT_TRUE(CollectFrom(reader, text, MergedWorld, merged));
    ASSERT_EQ(merged.size(), 1u);
    ASSERT_EQ(merged[0].vertices.size(), 3u);
    bool found = false;
    for (const ImportedVertex& vertex : merged[0].vertices) {
        // Of the three corners only (0, 1, 0) has a Y above 0.5, so this selects it without
        // relying on vertex order. The flag makes the test fail if no vertex matches and the
        // checks inside never run.
        if (vertex.position.y > 0.5f) {
            found = true;
            EXPECT_NEAR(vertex.position.x, 0.5f, 1e-6);
            EXPECT_NEAR(vertex.position.y, 1.0f, 1e-6);
            EXPECT_NEAR(vertex.position.z, 0.0f, 1e-6);
        }
    }
    EXPECT_TRUE(found);

    std::vector<ImportedObject> separate;
    // The same reader loads the text a second time with another layout, so nothing from the merged
    // pass may carry over into this result.
    ASSERT_TRUE(CollectFrom(reader, text, SeparateObjects, separate));
    ASSERT_EQ(separate.size(), 1u);
    ASSERT_EQ(separate[0].placements.size(), 1u);
    D3DXMATRIX expected = D3DXMATRIX::Identity();
    // The document's row 0, column 1 becomes row 1, column 0 once transposed for row vectors.
    // Mirroring Z changes only terms that involve Z, so the value keeps its sign.
    expected.m[1][0] = 0.5f;  // row vectors: the host's Y axis leans toward X
    ExpectMatrixNear(separate[0].placements[0], expected);
}

// Nodes nested 300 and 100000 levels deep reach every layout, placed by all the translations above
// them; the walks keep their own stacks, so the depth cannot exhaust the call stack.
TEST(SceneTraversal, DeepTreesReachEveryLayout) {
    for (const int levels : {300, 100000}) {
        std::string nodes;
        // The tags are appended to one string in two flat loops. Wrapping with Node level by level
        // would copy the whole inner text each time, which at 100000 levels grows with the square
        // of the depth.
        for (int i = 0; i < levels; ++i)
            nodes += "<node id=\"n" + std::to_string(i) + "\" name=\"n" + std::to_string(i) +
                     "\"><translate>0 0 0.5</translate>";
        nodes += kBox;
        for (int i = 0; i < levels; ++i) nodes += "</node>";
        const std::string text = ColladaText(Libraries(), nodes);
        // Gives -150 for 300 levels and -50000 for 100000. Multiples of 0.5 of this size are exact
        // in a float, so adding them level by level loses nothing and the tight tolerance of
        // ExpectTranslation still holds.
        const float depth = -0.5f * static_cast<float>(levels);  // the host mirrors Z
        SCOPED_TRACE(levels);
        for (const int32_t layout : {MergedWorld, SeparateObjects, SharedInstances, Hierarchy}) {
            SCOPED_TRACE(layout);
            ColladaSceneReader reader;
            std::vector<ImportedObject> objects;
            ASSERT_TRUE(CollectFrom(reader, text, layout, objects));
            ASSERT_EQ(objects.size(), 1u);
            if (layout == MergedWorld) {
                ASSERT_EQ(objects[0].vertices.size(), 3u);
                // The triangle has z = 0 throughout, so it makes no difference which corner is the
                // first vertex.
                EXPECT_NEAR(objects[0].vertices[0].position.z, depth, 1e-3);
            } else if (layout == Hierarchy) {
                const ImportedObject* bottom = &objects[0];
                int found = 1;
                // Each level has a single child, so following the first child reaches the
                // innermost node. The count starts at 1 for the object the walk begins with,
                // giving 301 for 300 levels.
                while (!bottom->children.empty()) {
                    bottom = &bottom->children.front();
                    ++found;
                }
                EXPECT_EQ(found, levels + 1);  // the scene root's object above the nodes
                EXPECT_EQ(bottom->name, "n" + std::to_string(levels - 1));
                EXPECT_EQ(bottom->vertices.size(), 3u);
            } else {
                // Only the innermost node has geometry, so it alone becomes an object, for example
                // "n299", and its placement has to contain the translations of all the nodes above
                // it.
                EXPECT_EQ(objects[0].name, "n" + std::to_string(levels - 1));
                ASSERT_EQ(objects[0].placements.size(), 1u);
                ExpectTranslation(objects[0].placements[0], 0, 0, depth);
            }
        }
    }
}
