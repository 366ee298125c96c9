/*
 * Checks how BuildObject turns an imported object, with its children, into host channels. Import
 * types 0 to 2 give a plain object channel with motion, optional pivot and surfaces, while the
 * hierarchy type gives one channel that holds all nodes of the tree. Nodes, animation tracks and
 * surfaces are numbered in the same depth-first walk, so the tests compare them by index. Key
 * frames of the root are stored relative to its rest placement, those of deeper nodes unchanged.
 * Failure cases must leave the pool empty, and a large object must hand over each of its vertices.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/builder/builder_fixture.h"

namespace {

using namespace builder_fixture;

// Subsets 0, 1 and 2 of which triangles use only 0 and 2.
ImportedObject GappedSubsets() { return MeshObject("Box", 3, {{0, 1}, {2, 2}}); }

// Type 1 appears twice: once with triangles, and once without, where the object must still be
// built with its motion and pivot but no surfaces.
TEST(ObjectAssembly, PlainObjectCarriesPlacementPivotAndOnlyUsedSubsets) {
    struct Case {
        int importType;
        bool hasPivot;
        bool withTriangles;
    };
    const Case cases[] = {{0, false, true}, {1, true, true}, {2, false, true}, {1, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("import type " + std::to_string(c.importType) + (c.withTriangles ? "" : ", no triangles"));
        BuildScene scene(c.importType);
        ASSERT_TRUE(scene.bound);

        ImportedObject object = c.withTriangles ? GappedSubsets() : MeshObject("Box", 3, {});
        object.placements[0] = Translation(1, 2, 3);
        // A second placement is added to show that the motion child takes the first one; the
        // matrix expected below is (1, 2, 3), not (9, 9, 9).
        object.placements.push_back(Translation(9, 9, 9));
        object.hasPivot = c.hasPivot;
        // Set in every case, even without a pivot, so that only the hasPivot flag can decide
        // whether the Pivot child appears.
        object.pivotMatrix = Translation(0, -1, 0);
        ASSERT_TRUE(scene.builder.BuildObject(object));

        const auto& channels = scene.engine.PoolChannels(scene.pool);
        ASSERT_FALSE(channels.empty());
        // The object channel must be the first one created in the pool, before its children.
        Orb_Channel* top = channels.front();
        ASSERT_NE(dynamic_cast<ObjectChannel*>(top), nullptr);
        EXPECT_EQ(top->GetChannelName(), "Box");
        EXPECT_EQ(scene.engine.CreationFlag(top), 1);
        EXPECT_EQ(top->GetInterfaceType(), 1);

        auto* motion = ChildAs<MatrixChannel>(top, 0, ChannelSlots::Motion);
        ASSERT_NE(motion, nullptr);
        EXPECT_EQ(motion->GetChannelName(), "Value Motion");
        ExpectMatrixNear(motion->GetMatrix(), Translation(1, 2, 3));

        auto* pivot = ChildAs<MatrixChannel>(top, 0, ChannelSlots::Object::Pivot);
        EXPECT_EQ(pivot != nullptr, c.hasPivot);
        if (pivot != nullptr) {
            EXPECT_EQ(pivot->GetChannelName(), "Pivot");
            ExpectMatrixNear(pivot->GetMatrix(), Translation(0, -1, 0));
        }

        std::vector<std::pair<int, std::string>> surfaces;
        for (const auto& [key, child] : top->Children()) {
            // A first key part of 2 marks the surfaces, and the second part is the subset number.
            // Unused subset 1 leaves a gap: M2 stays at 2 and does not move up to 1.
            if (key.first == 2) surfaces.emplace_back(key.second, child->GetChannelName());
        }
        const std::vector<std::pair<int, std::string>> expected =
            c.withTriangles ? std::vector<std::pair<int, std::string>>{{0, "M0"}, {2, "M2"}}
                            : std::vector<std::pair<int, std::string>>{};
        EXPECT_EQ(surfaces, expected);
        // Counts the motion, the pivot if there is one, and the surfaces, so that a stray child is
        // noticed. The four cases give 3, 4, 3 and 2.
        EXPECT_EQ(top->Children().size(), 1 + (c.hasPivot ? 1u : 0u) + expected.size());
    }
}

// A failed build must return false and leave nothing in the pool, neither the object itself nor
// parts of its child.
TEST(ObjectAssembly, RefusedOrUnboundBuildsNothingAndIsNotListed) {
    struct Case {
        const char* what;
        int importType;
        bool bind;
        GUID refused;
    };
    const Case cases[] = {
        {"unbound", 1, false, ChannelGuids::Value},
        {"object refused", 1, true, ChannelGuids::Object},
        {"hierarchy refused", 3, true, ChannelGuids::HierarchyObject},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostEngine engine;
        HostSceneBuilder builder;
        // The pool is made even for the unbound case, so that there is a pool whose emptiness can
        // be checked.
        const int pool = engine.CreatePool("Scene");
        if (c.bind) {
            ASSERT_TRUE(builder.Bind(&engine, "Scene", -1, c.importType));
            // Comes after Bind, so the refusal meets only what BuildObject tries to create.
            engine.FailCreation(c.refused, true);
        }
        ImportedObject object = GappedSubsets();
        object.children.push_back(MeshObject("Child", 1, {{0, 1}}));
        EXPECT_FALSE(builder.BuildObject(object));
        EXPECT_TRUE(engine.PoolChannels(pool).empty());
    }
}

// R with children A and B; B has the child B1. Each has its own placement and one used subset.
ImportedObject Tree() {
    ImportedObject r = MeshObject("R", 1, {{0, 1}});
    r.placements[0] = Translation(10, 0, 0);
    // Two subsets with only the second one used: A contributes a single surface, named M1, to the
    // numbering of the tree.
    ImportedObject a = MeshObject("A", 2, {{1, 1}});
    a.placements[0] = Translation(0, 1, 0);
    // B has no triangles and so no surface, but must still become a node, because B1 needs it as a
    // parent.
    ImportedObject b = MeshObject("B", 1, {});
    b.placements[0] = Translation(0, 2, 0);
    ImportedObject b1 = MeshObject("B1", 1, {{0, 2}});
    b1.placements[0] = Translation(0, 0, 3);
    // push_back stores a copy, so B1 has to be in B before B goes into R; a later change to b
    // would not reach the tree.
    b.children.push_back(b1);
    r.children.push_back(a);
    r.children.push_back(b);
    return r;
}

// Makes a key with unit scale that is moved along x only. The rotation keeps its default from
// KeyFrame.
KeyFrame Key(int time, float x) {
    KeyFrame k;
    k.time = time;
    k.translation = {x, 0, 0};
    k.scale = {1, 1, 1};
    return k;
}

// The walk gives R, A, B, B1, and that one order numbers nodes, tracks and surfaces alike. The
// cases differ in whether a node has keys and in which branch it lies; one keyed node is enough to
// give the whole tree an animation.
TEST(ObjectAssembly, HierarchyNodesTracksAndSurfacesFollowDepthFirstOrder) {
    struct Case {
        const char* keyed;  // which node gets two key frames; null for none
        bool expectAnimation;
    };
    const Case cases[] = {{nullptr, false}, {"B1", true}, {"A", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyed ? c.keyed : "no keys");
        BuildScene scene(Hierarchy);
        ASSERT_TRUE(scene.bound);

        ImportedObject root = Tree();
        if (c.keyed != nullptr) {
            // Points into the tree itself, so the keys reach the node that is built. The pointer
            // stays valid because no children are added afterwards.
            ImportedObject* target = std::string(c.keyed) == "A" ? &root.children[0] : &root.children[1].children[0];
            target->keyFrames = {Key(0, 1), Key(6000, 2)};
        }
        ASSERT_TRUE(scene.builder.BuildObject(root));

        const auto trees = scene.OfKind<HierarchyObjectChannel>();
        const auto animations = scene.OfKind<AnimationChannel>();
        ASSERT_EQ(trees.size(), 1u);
        HierarchyObjectChannel* tree = trees[0];
        EXPECT_EQ(tree->GetChannelName(), "R");
        // The hierarchy channel is created with flag 0, whereas the plain object channel above has
        // flag 1.
        EXPECT_EQ(scene.engine.CreationFlag(tree), 0);
        auto* motion = ChildAs<MatrixChannel>(tree, 0, ChannelSlots::Motion);
        ASSERT_NE(motion, nullptr);
        ExpectMatrixNear(motion->GetMatrix(), Translation(10, 0, 0));

        const auto& nodes = tree->GetNodes();
        ASSERT_EQ(nodes.size(), 4u);
        const char* names[] = {"R", "A", "B", "B1"};
        const char* parents[] = {nullptr, "R", "R", "B"};
        // Node R holds the identity because its placement (10, 0, 0) is already carried by the
        // motion child of the tree channel. The other nodes keep their own placement, not one
        // accumulated from their parents: B1 has (0, 0, 3), without B's (0, 2, 0).
        const D3DXMATRIX matrices[] = {D3DXMATRIX::Identity(), Translation(0, 1, 0), Translation(0, 2, 0),
                                       Translation(0, 0, 3)};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(nodes[i].name, names[i]);
            EXPECT_EQ(nodes[i].hasParent, parents[i] != nullptr);
            // Parents are referred to by name, and a root has an empty parent name together with
            // hasParent false.
            EXPECT_EQ(nodes[i].parentName, parents[i] != nullptr ? parents[i] : "");
            ExpectMatrixNear(nodes[i].matrix, matrices[i]);
            ExpectMatrixNear(nodes[i].secondMatrix, D3DXMATRIX::Identity());
        }

        // Surfaces: R's M0, A's M1 (A's M0 is unused), B1's M0; numbered over the tree.
        const std::vector<std::pair<std::string, std::vector<int>>> attached = {
            {"R", {0}}, {"A", {1}}, {"B", {}}, {"B1", {2}}};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(nodes[i].surfaces, attached[i].second) << names[i];
        const char* surfaceNames[] = {"M0", "M1", "M0"};
        for (int n = 0; n < 3; ++n) {
            auto* surface = ChildAs<SurfaceChannel>(tree, n, ChannelSlots::Object::Surfaces);
            ASSERT_NE(surface, nullptr) << n;
            EXPECT_EQ(surface->GetChannelName(), surfaceNames[n]);
        }
        // The three surfaces fill 0 to 2, so the next slot must be empty.
        EXPECT_EQ(tree->GetChild(3, ChannelSlots::Object::Surfaces), nullptr);

        Orb_Channel* linked = tree->GetChild(0, ChannelSlots::Object::Tracks);
        if (!c.expectAnimation) {
            EXPECT_TRUE(animations.empty());
            EXPECT_EQ(linked, nullptr);
            // Without keys the tracks must not even be named, which the call counts show although
            // there is no animation channel to inspect.
            EXPECT_EQ(scene.Calls("SetTrackName") + scene.Calls("SetTrackKeys"), 0);
            continue;
        }
        ASSERT_EQ(animations.size(), 1u);
        EXPECT_EQ(linked, animations[0]);
        EXPECT_EQ(animations[0]->GetChannelName(), "");
        const auto& tracks = animations[0]->GetTracks();
        // Each node gets a track as soon as one of them has keys, so that the track number equals
        // the node number. Nodes without keys get a named but empty track.
        ASSERT_EQ(tracks.size(), 4u);
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(tracks.count(i)) << i;
            EXPECT_EQ(tracks.at(i).name, names[i]);
            const bool keyed = std::string(names[i]) == c.keyed;
            ASSERT_EQ(tracks.at(i).keys.size(), keyed ? 2u : 0u) << names[i];
            if (keyed) {
                // Keys of a node below the root pass unchanged.
                EXPECT_EQ(tracks.at(i).keys[1].time, 6000);
                EXPECT_FLOAT_EQ(tracks.at(i).keys[1].translation[0], 2.0f);
                EXPECT_FLOAT_EQ(tracks.at(i).keys[1].scale[2], 1.0f);
            }
        }
    }
}

// A root key is combined with the inverse of the rest placement and then split into scale,
// rotation and translation again. A key equal to the rest placement must therefore come out as no
// movement at all.
TEST(ObjectAssembly, RootKeyFramesAreRelativeToTheRestPlacement) {
    D3DXMATRIX turned;
    const D3DXVECTOR3 unit{1, 1, 1};
    const D3DXQUATERNION quarterY{0, std::sin(0.785398f), 0, std::cos(0.785398f)};
    const D3DXVECTOR3 offset{5, 0, 0};
    // The null arguments leave out the scaling centre, the scaling rotation and the rotation
    // centre. What remains is unit scale, then the quarter turn about y, then the move by (5, 0,
    // 0).
    D3DXMatrixTransformation(&turned, nullptr, nullptr, &unit, nullptr, &quarterY, &offset);

    struct Case {
        const char* what;
        D3DXMATRIX rest;
        D3DXVECTOR3 scale;
        D3DXQUATERNION rotation;
        D3DXVECTOR3 translation;
        D3DXVECTOR3 expectedScale;
        D3DXQUATERNION expectedRotation;
        D3DXVECTOR3 expectedTranslation;
    };
    // For "moved further" the result is 6 - 5 = 1 along x. "Grown" fixes the order of the product:
    // scaling by 2, moving by 7 and then undoing the 5 gives x = 2, whereas undoing the rest
    // placement first would give 2 * -5 + 7 = -3.
    const Case cases[] = {
        {"key at rest", Translation(5, 0, 0), {1, 1, 1}, {0, 0, 0, 1}, {5, 0, 0}, {1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0}},
        {"turned key at rest", turned, {1, 1, 1}, quarterY, {5, 0, 0}, {1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0}},
        {"moved further", Translation(5, 0, 0), {1, 1, 1}, {0, 0, 0, 1}, {6, 2, 3}, {1, 1, 1}, {0, 0, 0, 1}, {1, 2, 3}},
        {"grown", Translation(5, 0, 0), {2, 2, 2}, {0, 0, 0, 1}, {7, 0, 0}, {2, 2, 2}, {0, 0, 0, 1}, {2, 0, 0}},
        // A rest placement without an inverse leaves the key as it is.
        {"singular rest", D3DXMATRIX{}, {1, 1, 1}, quarterY, {6, 2, 3}, {1, 1, 1}, quarterY, {6, 2, 3}},
        // Not even a key flattened along one axis is taken apart again.
        {"singular rest, flat key", D3DXMATRIX{}, {0, 1, 1}, quarterY, {6, 2, 3}, {0, 1, 1}, quarterY, {6, 2, 3}},
        // A collapsed key keeps its relative position, with no rotation and zero size.
        {"collapsed key", Translation(5, 0, 0), {0, 0, 0}, quarterY, {6, 0, 0}, {0, 0, 0}, {0, 0, 0, 1}, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BuildScene scene(Hierarchy);
        ASSERT_TRUE(scene.bound);

        // A single node, so that track 0 is the root's track and the only one.
        ImportedObject root = MeshObject("R", 1, {{0, 1}});
        root.placements[0] = c.rest;
        KeyFrame k;
        k.time = 1200;
        k.scale = c.scale;
        k.rotation = c.rotation;
        k.translation = c.translation;
        root.keyFrames.push_back(k);
        ASSERT_TRUE(scene.builder.BuildObject(root));

        const auto animations = scene.OfKind<AnimationChannel>();
        ASSERT_EQ(animations.size(), 1u);
        AnimationChannel* animation = animations[0];
        ASSERT_EQ(animation->GetTracks().size(), 1u);
        const auto& keys = animation->GetTracks().at(0).keys;
        ASSERT_EQ(keys.size(), 1u);
        const TrackKey& key = keys[0];
        // Only the transform is made relative; the time stays as imported.
        EXPECT_EQ(key.time, 1200);
        const float expectedScale[] = {c.expectedScale.x, c.expectedScale.y, c.expectedScale.z};
        const float expectedTranslation[] = {c.expectedTranslation.x, c.expectedTranslation.y, c.expectedTranslation.z};
        const float expectedRotation[] = {c.expectedRotation.x, c.expectedRotation.y, c.expectedRotation.z,
                                          c.expectedRotation.w};
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(key.scale[i], expectedScale[i], 1e-5f);
            EXPECT_NEAR(key.translation[i], expectedTranslation[i], 1e-5f);
        }
        // q and -q are the same rotation.
        const float sign = key.rotation[3] < 0 ? -1.0f : 1.0f;
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(sign * key.rotation[i], expectedRotation[i], 1e-5f);
    }
}

TEST(ObjectAssemblyTree, KeyFramesAnywhereInTheTreeAreFound) {
    ImportedObject root = Tree();
    EXPECT_FALSE(HasKeyFramesInTree(root));
    // The key goes into B1, two levels below the root, so looking only at the direct children
    // would not find it.
    root.children[1].children[0].keyFrames.push_back(Key(0, 0));
    EXPECT_TRUE(HasKeyFramesInTree(root));
    EXPECT_TRUE(HasKeyFramesInTree(root.children[1]));
    // A lies beside the keyed branch: the search covers an object and what is below it, never its
    // siblings or parent.
    EXPECT_FALSE(HasKeyFramesInTree(root.children[0]));
}

}  // namespace

// Once the host holds a subset's vertices, the object's copy of them is given back; every surface of
// an object of several subsets, large enough to span many pages, still gets every vertex of its own.
TEST(ObjectAssembly, EverySurfaceGetsItsVerticesWhenTheObjectsCopyIsGivenBack) {
    for (const int importType : {0, 1, 2, 3}) {
        SCOPED_TRACE("import type " + std::to_string(importType));
        BuildScene scene(importType);
        ASSERT_TRUE(scene.bound);
        // Gives 900 + 700 + 500 = 2100 triangles, which at three vertices each are 6300 vertices
        // over three subsets.
        ImportedObject object = MeshObject("Big", 3, {{0, 900}, {1, 700}, {2, 500}});
        std::vector<std::pair<float, float>> expected;
        // Recorded before the build, because afterwards the object may no longer hold its
        // vertices.
        for (const ImportedVertex& v : object.vertices) expected.emplace_back(v.position.x, v.position.y);
        ASSERT_TRUE(scene.builder.BuildObject(object));

        std::vector<std::pair<float, float>> built;
        // Collects from all vertex data channels of the scene, so it does not matter under which
        // parent a layout puts them.
        for (const VertexDataChannel* data : scene.OfKind<VertexDataChannel>()) {
            for (const HostVertex& v : data->GetVertices()) built.emplace_back(v.position.x, v.position.y);
        }
        // Sorting takes the order of surfaces and vertices out of the comparison but keeps
        // duplicates, so a vertex that is lost or handed over twice still shows.
        std::sort(expected.begin(), expected.end());
        std::sort(built.begin(), built.end());
        EXPECT_EQ(built, expected);
    }
}
