/*
 * Checks the channels that HostSceneBuilder makes for one material subset: the surface with its
 * texture stages and material, and the mesh channel below it as plain vertex data, shared
 * instances or a skinned mesh. A test fills an ImportedObject by hand, then either welds it and
 * builds the whole surface from the layout, or passes a hand-written run straight to one builder
 * method. Results are read back from the channel tree and, where a count matters, from the
 * engine's journal or pool. Every test or table case that builds something makes its own
 * BuildScene, so counts over a pool never mix cases.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "tests/builder/builder_fixture.h"
#include "tests/support/test_platform.h"

namespace {

using namespace builder_fixture;

// The surface of one subset as object assembly builds it: from the layout welding gives. (MeshObject's
// records are in welded form already.)
Orb_Channel* WeldedSurface(HostSceneBuilder& builder, const char* name, ImportedObject& object, int subset) {
    // Welding has to come first, since the run and the skinned flag passed on below are its
    // results. The object is then read by the builder together with those runs, so it must not be
    // changed between the two calls.
    const WeldedLayout layout = WeldObject(object);
    return builder.BuildSurface(name, object, subset, layout.runs.at(static_cast<size_t>(subset)), layout.skinned);
}

// A folder with one image file, removed after the test.
class ImageFolder {
public:
    // Only the presence of the file counts for the tests, so its content is no real image. The
    // name has mixed case on purpose: the texture channel is expected to be called "wall.png".
    ImageFolder() {
        folder_ = test_platform::MakeTempFolder("surfaces_test_").string();
        file_ = folder_ + "/Wall.PNG";
        if (FILE* f = std::fopen(file_.c_str(), "wb")) {
            std::fputs("not really a png", f);
            std::fclose(f);
        }
    }
    // The file goes first because std::filesystem::remove deletes a folder only when it is empty.
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~ImageFolder() {
        std::remove(file_.c_str());
        std::error_code ignored;
        std::filesystem::remove(folder_, ignored);
    }
    // The image as a document names it, with Windows separators after the folder.
    std::string WindowsStyle() const { return folder_ + "\\Wall.PNG"; }

private:
    std::string folder_;
    // Spelled with a forward slash, for creating and deleting the file; WindowsStyle builds the
    // backslash spelling from folder_ instead.
    std::string file_;
};

// Sets one kind of image name per stage, gives every stage distinct state values, and compares
// what reached the surface. A texture and its coordinate index depend on the image; the colour and
// alpha states do not.
TEST(SurfaceChannels, StagesGetTexturesOnlyWhenTheImageIsPresentButAlwaysTheirStates) {
    // Declared before the scene and so destroyed after it: the image file exists for as long as
    // the engine does.
    ImageFolder images;
    BuildScene scene(SeparateObjects);
    ASSERT_TRUE(scene.bound);
    ImportedObject object = MeshObject("Box", 1, {{0, 1}});
    MaterialSubset& m = object.materialSubsets[0];
    m.alphaBlend = true;
    m.sourceBlend = D3D::BLEND_SRCALPHA;
    m.destBlend = D3D::BLEND_INVSRCALPHA;

    struct StageCase {
        int stage;
        std::string file;
        const char* textureName;  // null: no texture expected
    };
    // "@" selects the built-in light map, which is named "Light". For a path, the texture takes
    // the last component in lower case, so "...\Wall.PNG" gives "wall.png". A missing file and an
    // empty name both give no texture.
    const StageCase cases[] = {
        {0, "@", "Light"},
        {1, images.WindowsStyle(), "wall.png"},
        {3, "no_such_folder\\missing.png", nullptr},
        {4, "", nullptr},
    };
    // Stage 2 is in no case and keeps its default file name; only its colour and alpha states are
    // compared below, along with the total number of coordinate index calls.
    for (const StageCase& c : cases) m.stages[c.stage].file = c.file;
    for (int k = 0; k < kTextureStages; ++k) {
        TextureStage& t = m.stages[k];
        // One more than the stage number, so that passing the stage number itself would be
        // noticed. The states below start from a different ten for each field, which exposes
        // swapped fields as well as swapped stages: stage 3 has colorOp 33 and alphaOp 63.
        t.texCoordIndex = k + 1;
        t.colorArg1 = 10 + k;
        t.colorArg2 = 20 + k;
        t.colorOp = 30 + k;
        t.alphaArg1 = 40 + k;
        t.alphaArg2 = 50 + k;
        t.alphaOp = 60 + k;
    }

    auto* surface = dynamic_cast<SurfaceChannel*>(WeldedSurface(scene.builder, "Brick", object, 0));
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->GetChannelName(), "Brick");
    EXPECT_TRUE(surface->GetAlphaBlend());
    EXPECT_EQ(surface->GetSourceBlend(), D3D::BLEND_SRCALPHA);
    EXPECT_EQ(surface->GetDestBlend(), D3D::BLEND_INVSRCALPHA);
    // These values are pinned for a surface with alpha blending on; no test here compares them
    // with blending off.
    EXPECT_TRUE(surface->GetRenderFlag1());
    EXPECT_TRUE(surface->GetRenderFlag2());
    EXPECT_FALSE(surface->GetRenderFlag3());
    EXPECT_EQ(surface->GetRenderValue(), 8);

    for (const StageCase& c : cases) {
        SCOPED_TRACE("stage " + std::to_string(c.stage));
        auto* texture = ChildAs<TextureChannel>(surface, c.stage, ChannelSlots::Surface::Textures);
        // Every stage record has a coordinate index, but the host is given it only where a texture
        // was made.
        EXPECT_EQ(surface->GetStage(c.stage).texCoordIndexSet, c.textureName != nullptr);
        if (c.textureName == nullptr) {
            // The cast above also yields null for a channel of another kind, so the slot itself is
            // checked to be empty.
            EXPECT_EQ(surface->GetChild(c.stage, ChannelSlots::Surface::Textures), nullptr);
            continue;
        }
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->GetChannelName(), c.textureName);
        EXPECT_EQ(surface->GetStage(c.stage).texCoordIndex, c.stage + 1);
        // The built-in map is recognised by its size in memory, while a texture from disk is
        // recognised by its file.
        if (c.file == "@") {
            EXPECT_EQ(texture->GetMemorySize(), kBuiltInLightMapSize);
        } else {
            // The channel keeps the path as the document wrote it, backslash included, and the
            // file must be found all the same.
            EXPECT_EQ(texture->GetFile(), c.file);
            EXPECT_TRUE(texture->FileFound());
        }
    }
    // Colour and alpha states reach the host for every stage, textured or not.
    for (int k = 0; k < kTextureStages; ++k) {
        const HostStageState& s = surface->GetStage(k);
        EXPECT_EQ(s.colorArg1, 10 + k);
        EXPECT_EQ(s.colorArg2, 20 + k);
        EXPECT_EQ(s.colorOp, 30 + k);
        EXPECT_EQ(s.alphaArg1, 40 + k);
        EXPECT_EQ(s.alphaArg2, 50 + k);
        EXPECT_EQ(s.alphaOp, 60 + k);
    }
    // Counts journal entries ending in ".SetTexCoordIndex": one for stage 0 and one for stage 1. A
    // call for an untextured stage would raise the number.
    EXPECT_EQ(scene.Calls("SetTexCoordIndex"), 2);
    auto* material = ChildAs<MaterialChannel>(surface, 0, ChannelSlots::Surface::Material);
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->GetChannelName(), "Material");
}

// Two bones; every vertex is weighted to both.
void AddSkin(ImportedObject& object) {
    ImportedBone root;
    root.name = "Hip";
    ImportedBone leg;
    leg.name = "Leg";
    // Hangs the leg from bone 0. The root keeps its default parent of -1, which marks a bone
    // without a parent.
    leg.parentIndex = 0;
    object.bones = {root, leg};
    // Adds one record for each vertex the object has now, so the vertices must be in place before
    // the call, and a second call would append a second set.
    for (size_t i = 0; i < object.vertices.size(); ++i) {
        SkinWeight w;
        w.boneIndices[0] = 0;
        w.boneIndices[1] = 1;
        // The two weights differ and the smaller comes first, so reordered or swapped influences
        // would show in the packed blends.
        w.weights[0] = 0.25f;
        w.weights[1] = 0.75f;
        object.skinWeights.push_back(w);
    }
}

// Builds the same six-vertex box under different import types, placements and skins, checks which
// kind of channel lands in the surface's mesh slot, then follows it down to the vertex data that
// all the kinds must end in.
TEST(SurfaceChannels, MeshChildFollowsLayoutSkinAndPlacements) {
    enum class Expect { VertexData, Instances, Skinned };
    struct Case {
        const char* what;
        int importType;
        int placements;
        bool skin;         // weights on the object itself
        bool skinInChild;  // weights only on a child
        // The engine declines to create the instances channel; the surface must then fall back to
        // plain vertex data.
        bool refuseInstances;
        Expect expect;
    };
    // Weights alone do not make a skinned mesh: with MergedWorld the object's own weights are
    // passed over, and weights that only a child holds do not count for its parent.
    const Case cases[] = {
        {"one placement", SeparateObjects, 1, false, false, false, Expect::VertexData},
        {"two placements", SharedInstances, 2, false, false, false, Expect::Instances},
        {"instances refused", SharedInstances, 2, false, false, true, Expect::VertexData},
        {"skinned", SeparateObjects, 1, true, false, false, Expect::Skinned},
        {"skinned, merged world", MergedWorld, 1, true, false, false, Expect::VertexData},
        {"skin only below", Hierarchy, 1, false, true, false, Expect::VertexData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BuildScene scene(c.importType);
        ASSERT_TRUE(scene.bound);
        if (c.refuseInstances) scene.engine.FailCreation(ChannelGuids::MeshInstances, true);
        ImportedObject object = MeshObject("Box", 1, {{0, 2}});
        // Starts at 1 because MeshObject has already added an identity placement; two placements
        // therefore stand at x = 0 and x = 5.
        for (int p = 1; p < c.placements; ++p) object.placements.push_back(Translation(5.0f * p, 0, 0));
        if (c.skin) AddSkin(object);
        if (c.skinInChild) {
            ImportedObject child = MeshObject("Child", 1, {{0, 1}});
            AddSkin(child);
            object.children.push_back(child);
        }

        Orb_Channel* surface = WeldedSurface(scene.builder, "M0", object, 0);
        ASSERT_NE(surface, nullptr);
        Orb_Channel* mesh = surface->GetChild(0, ChannelSlots::Surface::Mesh);
        ASSERT_NE(mesh, nullptr);
        VertexDataChannel* data = nullptr;
        switch (c.expect) {
            // A channel of another kind gives null here, which the check after the switch reports.
            case Expect::VertexData: data = dynamic_cast<VertexDataChannel*>(mesh); break;
            case Expect::Instances: {
                auto* instances = dynamic_cast<MeshInstancesChannel*>(mesh);
                ASSERT_NE(instances, nullptr);
                EXPECT_EQ(instances->GetChannelName(), "M0");
                EXPECT_EQ(instances->GetInstances().size(), static_cast<size_t>(c.placements));
                // One update covers the whole instance list, rather than one update per record.
                EXPECT_EQ(instances->GetUpdateCount(), 1);
                data = ChildAs<VertexDataChannel>(instances, 0, ChannelSlots::MeshInstances::VertexData);
                break;
            }
            case Expect::Skinned: {
                auto* skinned = dynamic_cast<SkinnedMeshChannel*>(mesh);
                ASSERT_NE(skinned, nullptr);
                EXPECT_EQ(skinned->GetChannelName(), "Skin");
                EXPECT_NE(ChildAs<AnimationChannel>(skinned, 0, ChannelSlots::SkinnedMesh::BoneTracks), nullptr);
                data = ChildAs<VertexDataChannel>(skinned, 0, ChannelSlots::SkinnedMesh::VertexData);
                break;
            }
        }
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->GetChannelName(), "Vertex Data");
        // Two triangles with three vertices of their own make six, whichever channel stands above
        // the data.
        EXPECT_EQ(data->GetVertices().size(), 6u);
        // Searches the whole pool, so a skinned mesh created but left unattached would be caught
        // too.
        EXPECT_EQ(scene.OfKind<SkinnedMeshChannel>().size(), c.expect == Expect::Skinned ? 1u : 0u);
    }
}

// Compares each instance record with its placement: the matrix is copied whole, and the lengths of
// its first three rows are stored beside it.
TEST(SurfaceChannels, InstanceRecordsCarryPlacementAndRowLengths) {
    BuildScene scene(SharedInstances);
    ASSERT_TRUE(scene.bound);
    ImportedObject object = MeshObject("Box", 1, {{0, 1}});
    D3DXMATRIX stretched = Translation(7, 8, 9);
    stretched.m[0][0] = 3;
    stretched.m[0][1] = 4;
    stretched.m[0][3] = 100;  // outside the first three columns: not part of the length
    stretched.m[1][1] = 0;
    stretched.m[1][2] = -2;
    stretched.m[2][0] = 1;
    stretched.m[2][1] = 2;
    stretched.m[2][2] = 2;
    object.placements = {D3DXMATRIX::Identity(), stretched};

    auto* instances = dynamic_cast<MeshInstancesChannel*>(scene.builder.BuildMeshInstances("M0", object));
    ASSERT_NE(instances, nullptr);
    const auto& records = instances->GetInstances();
    ASSERT_EQ(records.size(), 2u);
    // For the stretched placement, row 0 is (3, 4, 0) with length 5, row 1 is (0, 0, -2) with
    // length 2, and row 2 is (1, 2, 2) with length 3. The translation row is not measured.
    const float expectedLengths[2][3] = {{1, 1, 1}, {5, 2, 3}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Compared byte for byte, so the 100 in the fourth column must survive in the matrix
        // although the length leaves it out.
        EXPECT_EQ(0, std::memcmp(records[i].matrix, &object.placements[i], sizeof(D3DXMATRIX)));
        EXPECT_EQ(records[i].reserved, 0);
        for (int r = 0; r < 3; ++r) EXPECT_FLOAT_EQ(records[i].rowLengths[r], expectedLengths[i][r]);
    }
}

// Welded layout: subset 0 owns vertices 0-2 (one triangle), subset 1 owns 3-7 (two triangles sharing an
// edge; vertex 7 is used by nobody).
ImportedObject TwoRuns() {
    // With no runs listed, MeshObject gives two named subsets and no geometry, which is then
    // filled in by hand.
    ImportedObject object = MeshObject("Box", 2, {});
    // Each vertex has its own index as x and twice that as y, so a position read back tells which
    // vertex it came from.
    for (int i = 0; i < 8; ++i) object.vertices.push_back(Vertex(static_cast<float>(i), 2.0f * i));
    object.triangles = {Triangle(0, 1, 2, 0), Triangle(3, 4, 5, 1), Triangle(4, 6, 5, 1)};
    return object;
}
constexpr SubsetRun kFirstRun{0, 1, 0, 3};
// The fields are first triangle, triangle count, first vertex and vertex count: triangles 1 and 2,
// vertices 3 to 7.
constexpr SubsetRun kSecondRun{1, 2, 3, 5};

// Copies the vertices of one run and subtracts the run's first vertex from each index. For the
// second run, corners 3, 4, 5 and 4, 6, 5 become 0, 1, 2 and 1, 3, 2.
TEST(SurfaceChannels, VertexDataTakesTheSubsetRunAndRebasesIndices) {
    struct Case {
        const char* what;
        large_buffers::Vector<ImportedTriangle> triangles;  // empty: TwoRuns as it is
        int subset;
        SubsetRun run;
        bool built;
        std::vector<int> vertexXs;
        std::vector<int> indices;
    };
    // A triangle is dropped whole if a corner lies outside the run, as 5 does in a run of vertices
    // 0 to 2, or if it belongs to another subset. A run without triangles, or one that leaves the
    // lists, builds nothing: with 8 vertices and 3 triangles, a vertex run of 3 + 6 = 9 and a
    // triangle run of 2 + 2 = 4 are both too long.
    const Case cases[] = {
        {"first run", {}, 0, kFirstRun, true, {0, 1, 2}, {0, 1, 2}},
        {"second run, with a vertex no triangle uses", {}, 1, kSecondRun, true, {3, 4, 5, 6, 7}, {0, 1, 2, 1, 3, 2}},
        {"run without triangles", {}, 1, {3, 0, 8, 0}, false, {}, {}},
        {"corner outside the run is left out",
         {Triangle(0, 1, 2, 0), Triangle(0, 1, 5, 0), Triangle(3, 4, 5, 1)},
         0,
         {0, 2, 0, 3},
         true,
         {0, 1, 2},
         {0, 1, 2}},
        {"triangle of another subset is left out",
         {Triangle(0, 2, 1, 1), Triangle(0, 1, 2, 0)},
         0,
         {0, 2, 0, 3},
         true,
         {0, 1, 2},
         {0, 1, 2}},
        {"run starting past the vertex list", {}, 0, {0, 1, 9, 1}, false, {}, {}},
        {"run reaching past the vertex list", {}, 1, {1, 2, 3, 6}, false, {}, {}},
        {"run reaching past the triangle list", {}, 1, {2, 2, 3, 5}, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BuildScene scene(SeparateObjects);
        ASSERT_TRUE(scene.bound);
        ImportedObject object = TwoRuns();
        if (!c.triangles.empty()) object.triangles = c.triangles;

        auto* data =
            dynamic_cast<VertexDataChannel*>(scene.builder.BuildVertexData("Vertex Data", object, c.subset, c.run));
        ASSERT_EQ(data != nullptr, c.built);
        if (!c.built) {
            // A refused run must leave no vertex data channel behind in the pool, besides
            // returning null.
            EXPECT_TRUE(scene.OfKind<VertexDataChannel>().empty());
            continue;
        }
        EXPECT_EQ(data->GetPrimitiveType(), 4);
        EXPECT_TRUE(data->IsCommitted());
        const auto& vertices = data->GetVertices();
        ASSERT_EQ(vertices.size(), c.vertexXs.size());
        for (size_t i = 0; i < vertices.size(); ++i) {
            // The expected x doubles as an index into the source list, because TwoRuns gives each
            // vertex its index as x.
            const ImportedVertex& source = object.vertices[c.vertexXs[i]];
            EXPECT_EQ(vertices[i].position.x, source.position.x);
            EXPECT_EQ(vertices[i].position.y, source.position.y);
            EXPECT_EQ(vertices[i].normal.y, 1.0f);
            EXPECT_EQ(vertices[i].texCoords[0].x, source.texCoords[0].u);
            // Vertex() fills only the first coordinate set; the other sets are expected to reach
            // the host as -1.
            EXPECT_EQ(vertices[i].texCoords[1].x, -1.0f);
            EXPECT_EQ(vertices[i].texCoords[2].y, -1.0f);
        }
        EXPECT_EQ(std::vector<int>(data->GetIndices().begin(), data->GetIndices().end()), c.indices);
    }
}

// Gives stages 0 and 1 each a matrix and checks that a matrix operator child appears only for one
// that differs from the identity, even if just in its bits.
TEST(SurfaceChannels, TextureMatrixChildrenForStagesThatAreNotTheExactIdentity) {
    D3DXMATRIX negativeZero = D3DXMATRIX::Identity();
    // Negative zero equals zero in a float comparison but has other bits, so this matrix tells a
    // bitwise identity test from a comparison by value.
    negativeZero.m[2][1] = -0.0f;
    D3DXMATRIX scaled = D3DXMATRIX::Identity();
    scaled.m[0][0] = 2;
    struct Case {
        const char* what;
        D3DXMATRIX stage0;
        D3DXMATRIX stage1;
        bool child0;
        bool child1;
    };
    const Case cases[] = {
        {"both identity", D3DXMATRIX::Identity(), D3DXMATRIX::Identity(), false, false},
        {"-0.0 in stage 0", negativeZero, D3DXMATRIX::Identity(), true, false},
        {"scaled stage 1", D3DXMATRIX::Identity(), scaled, false, true},
        {"both", scaled, negativeZero, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BuildScene scene(SeparateObjects);
        ASSERT_TRUE(scene.bound);
        ImportedObject object = MeshObject("Box", 1, {{0, 1}});
        object.materialSubsets[0].stages[0].textureMatrix = c.stage0;
        object.materialSubsets[0].stages[1].textureMatrix = c.stage1;
        // Stage 2 never gets a child.
        object.materialSubsets[0].stages[2].textureMatrix = scaled;
        Orb_Channel* data = scene.builder.BuildVertexData("Vertex Data", object, 0, kFirstRun);
        ASSERT_NE(data, nullptr);
        const bool expected[2] = {c.child0, c.child1};
        const D3DXMATRIX* matrices[2] = {&c.stage0, &c.stage1};
        for (int stage = 0; stage < 2; ++stage) {
            // The operator's slot in the vertex data is the number of the texture stage it serves.
            auto* op = ChildAs<MatrixOperatorChannel>(data, 0, stage);
            ASSERT_EQ(op != nullptr, expected[stage]) << "stage " << stage;
            // The check above has already established that a missing operator was expected here.
            if (op == nullptr) continue;
            auto* matrix = ChildAs<MatrixChannel>(op, 0, ChannelSlots::MatrixOperator::Matrix);
            ASSERT_NE(matrix, nullptr);
            EXPECT_EQ(matrix->GetChannelName(), "Texture matrix");
            EXPECT_EQ(0, std::memcmp(&matrix->GetMatrix(), matrices[stage], sizeof(D3DXMATRIX)));
        }
        // The total also proves that stage 2, whose matrix is scaled in every case, added no
        // child.
        EXPECT_EQ(data->Children().size(), static_cast<size_t>(c.child0) + static_cast<size_t>(c.child1));
    }
}

// Builds the second run as a skinned mesh and checks the three things that must agree: the bone
// list, one animation track per bone, and one packed blend per vertex of the run.
TEST(SurfaceChannels, SkinnedMeshCarriesBonesTracksAndPackedBlends) {
    BuildScene scene(SeparateObjects);
    ASSERT_TRUE(scene.bound);
    ImportedObject object = TwoRuns();
    AddSkin(object);
    object.bindShapeMatrix = Translation(1, 0, 0);
    object.bones[1].inverseBindMatrix.m[0][0] = 2;
    object.bones[1].inverseBindMatrix.m[1][1] = 2;
    object.bones[1].inverseBindMatrix.m[2][2] = 2;
    object.bones[1].localMatrix = Translation(0, 3, 0);
    KeyFrame k;
    k.time = 600;
    k.translation = {0, 4, 0};
    k.scale = {1, 1, 1};
    object.bones[1].keyFrames = {k, k};
    object.bones[1].keyFrames[1].time = 1200;

    struct BlendCase {
        int vertex;  // of the object; subset 1 starts at vertex 3
        int32_t indices[4];
        uint32_t packed;
    };
    // Each bone index keeps its low byte, and the first index goes into the lowest byte. So 256
    // becomes 00, 257 becomes 01 and -1 becomes FF: {255, 257, -1, 0} packs to 0x00FF01FF. Packing
    // does not depend on the bone list, since these indices go beyond the object's two bones.
    const BlendCase blends[] = {
        {3, {1, 2, 3, 4}, 0x04030201u},
        {4, {256, 1, 0, 0}, 0x00000100u},
        {5, {255, 257, -1, 0}, 0x00FF01FFu},
    };
    for (const BlendCase& b : blends)
        std::copy(std::begin(b.indices), std::end(b.indices), object.skinWeights[b.vertex].boneIndices);
    // Vertex 6 is the fourth of the run and so appears as blend 3. Its weights now add up to 1.5,
    // and the third is expected back unscaled.
    object.skinWeights[6].weights[2] = 0.5f;

    auto* mesh = dynamic_cast<SkinnedMeshChannel*>(scene.builder.BuildSkinnedMesh("Skin", object, 1, kSecondRun));
    ASSERT_NE(mesh, nullptr);
    EXPECT_TRUE(mesh->BonesEnded());
    EXPECT_TRUE(mesh->IsBuilt());
    EXPECT_EQ(mesh->GetPrimitiveType(), 4);
    EXPECT_EQ(mesh->GetInfluenceCount(), 4);
    // The mesh's own matrix stays the exact identity because the bind shape is already part of
    // each bone's offset matrix.
    ExpectMatrixNear(mesh->GetSkinMatrix(), D3DXMATRIX::Identity(), 0);

    const auto& bones = mesh->GetBones();
    ASSERT_EQ(bones.size(), 2u);
    EXPECT_EQ(bones[0].name, "Hip");
    EXPECT_EQ(bones[0].parentIndex, -1);
    EXPECT_EQ(bones[1].name, "Leg");
    EXPECT_EQ(bones[1].parentIndex, 0);
    EXPECT_EQ(bones[1].index, 1);
    ExpectMatrixNear(bones[1].localMatrix, Translation(0, 3, 0));
    // Bind shape first, then the inverse bind matrix: the translation is scaled too.
    D3DXMATRIX offset = Translation(2, 0, 0);
    // The bind shape moves by 1 and the scale of 2 then doubles that to 2; in the opposite order
    // the translation would stay 1.
    offset.m[0][0] = offset.m[1][1] = offset.m[2][2] = 2;
    ExpectMatrixNear(bones[1].offsetMatrix, offset);
    // The root's inverse bind matrix is the identity, so its offset is the bind shape alone.
    ExpectMatrixNear(bones[0].offsetMatrix, Translation(1, 0, 0));

    const auto& blendsOut = mesh->GetBlends();
    ASSERT_EQ(blendsOut.size(), 5u);  // vertices 3 to 7
    for (const BlendCase& b : blends) EXPECT_EQ(blendsOut[b.vertex - 3].indices, b.packed) << b.vertex;
    EXPECT_FLOAT_EQ(blendsOut[0].weights[0], 0.25f);
    EXPECT_FLOAT_EQ(blendsOut[0].weights[1], 0.75f);
    EXPECT_FLOAT_EQ(blendsOut[3].weights[2], 0.5f);

    auto* animation = ChildAs<AnimationChannel>(mesh, 0, ChannelSlots::SkinnedMesh::BoneTracks);
    ASSERT_NE(animation, nullptr);
    const auto& tracks = animation->GetTracks();
    // A bone without keys still gets a track, so track numbers match bone indices.
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks.at(0).name, "Hip");
    EXPECT_TRUE(tracks.at(0).keys.empty());
    EXPECT_EQ(tracks.at(1).name, "Leg");
    ASSERT_EQ(tracks.at(1).keys.size(), 2u);
    EXPECT_EQ(tracks.at(1).keys[1].time, 1200);
    EXPECT_FLOAT_EQ(tracks.at(1).keys[0].translation[1], 4.0f);

    auto* data = ChildAs<VertexDataChannel>(mesh, 0, ChannelSlots::SkinnedMesh::VertexData);
    ASSERT_NE(data, nullptr);
    // As many vertices as blends, including vertex 7, which no triangle uses; the two lists run in
    // parallel.
    EXPECT_EQ(data->GetVertices().size(), 5u);
}

// Shortens the weight list so that it covers the first run but not the second, and checks that the
// builder decides by the run it is given, not by the object as a whole.
TEST(SurfaceChannels, SkinnedMeshWithoutAWeightPerVertexIsNotBuilt) {
    BuildScene scene(SeparateObjects);
    ASSERT_TRUE(scene.bound);
    ImportedObject object = TwoRuns();
    AddSkin(object);
    object.skinWeights.resize(6);  // the last run reaches vertex 7
    EXPECT_EQ(scene.builder.BuildSkinnedMesh("Skin", object, 1, kSecondRun), nullptr);
    // Vertices 0 to 2 all have weights among the six that remain, so this run can still be built.
    EXPECT_NE(scene.builder.BuildSkinnedMesh("Skin", object, 0, kFirstRun), nullptr);
    // Welding carries no weights for such an object, and its surfaces are plain geometry.
    Orb_Channel* surface = WeldedSurface(scene.builder, "M1", object, 1);
    ASSERT_NE(surface, nullptr);
    EXPECT_NE(ChildAs<VertexDataChannel>(surface, 0, ChannelSlots::Surface::Mesh), nullptr);
}

}  // namespace
