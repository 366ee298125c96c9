#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "reader/scene_records.h"

namespace {

ImportedObject SampleObject() {
    ImportedObject object;
    object.name = "Box";
    object.placements.push_back(D3DXMATRIX::Identity());
    ImportedVertex vertex;
    vertex.position = {1, 2, 3};
    vertex.normal = {0, 1, 0};
    vertex.texCoords[0] = {0.25f, 0.5f};
    object.vertices = {vertex, vertex, vertex};
    ImportedTriangle triangle;
    triangle.indices[0] = 0;
    triangle.indices[1] = 2;
    triangle.indices[2] = 1;
    object.triangles = {triangle};
    object.materialSubsets.resize(1);
    KeyFrame key;
    key.time = 3000;
    key.scale = {1, 1, 1};
    object.keyFrames = {key};
    ImportedBone bone;
    bone.name = "Root bone";
    object.bones = {bone};
    SkinWeight weight;
    weight.weights[0] = 1.0f;
    object.skinWeights = {weight, weight, weight};
    return object;
}

}  // namespace

TEST(RecordsTest, CopiesAreDeepDownThroughChildren) {
    ImportedObject source = SampleObject();
    ImportedObject child = SampleObject();
    child.name = "Child";
    ImportedObject grandChild = SampleObject();
    grandChild.name = "GrandChild";
    child.children.push_back(grandChild);
    source.children.push_back(child);

    ImportedObject copy = source;
    copy.children[0].name = "Changed";
    copy.children[0].vertices[0].position.x = 42.0f;
    copy.children[0].children[0].keyFrames.clear();
    copy.vertices.push_back(ImportedVertex{});

    EXPECT_EQ(source.children[0].name, "Child");
    EXPECT_EQ(source.children[0].vertices[0].position.x, 1.0f);
    EXPECT_EQ(source.children[0].children[0].keyFrames.size(), 1u);
    EXPECT_EQ(source.vertices.size(), 3u);

    ImportedObject assigned;
    assigned = source;
    source.children.clear();
    ASSERT_EQ(assigned.children.size(), 1u);
    EXPECT_EQ(assigned.children[0].children[0].name, "GrandChild");
}

TEST(RecordsTest, ContentIgnoresNamePivotPlacementsAndChildren) {
    const ImportedObject a = SampleObject();
    ImportedObject b = SampleObject();
    b.name = "Other";
    b.placements.push_back(D3DXMATRIX::Identity());
    b.placements[0].m[3][0] = 5.0f;
    b.hasPivot = true;
    b.pivotMatrix.m[3][1] = 2.0f;
    b.children.push_back(SampleObject());
    EXPECT_TRUE(a.SameContent(b));
    EXPECT_TRUE(b.SameContent(a));
}

TEST(RecordsTest, ContentDiffersWhenAnyContentListDiffers) {
    struct Case {
        const char* what;
        std::function<void(ImportedObject&)> change;
    };
    const Case cases[] = {
        {"bind shape -0.0", [](ImportedObject& o) { o.bindShapeMatrix.m[1][0] = -0.0f; }},
        {"vertex position", [](ImportedObject& o) { o.vertices[1].position.y = 2.5f; }},
        {"one vertex fewer", [](ImportedObject& o) { o.vertices.pop_back(); }},
        {"triangle subset", [](ImportedObject& o) { o.triangles[0].subset = 1; }},
        {"subset power", [](ImportedObject& o) { o.materialSubsets[0].power = 17.0f; }},
        {"key time", [](ImportedObject& o) { o.keyFrames[0].time = 3001; }},
        {"bone name", [](ImportedObject& o) { o.bones[0].name = "x"; }},
        {"weight", [](ImportedObject& o) { o.skinWeights[2].weights[1] = 0.5f; }},
        {"weight index", [](ImportedObject& o) { o.skinWeights[0].boneIndices[3] = 1; }},
    };
    const ImportedObject base = SampleObject();
    for (const Case& c : cases) {
        ImportedObject changed = SampleObject();
        c.change(changed);
        EXPECT_FALSE(base.SameContent(changed)) << c.what;
    }
}

TEST(RecordsTest, MatricesCompareBitwise) {
    D3DXMATRIX a = D3DXMATRIX::Identity();
    D3DXMATRIX b = D3DXMATRIX::Identity();
    EXPECT_TRUE(MatricesBitwiseEqual(a, b));
    b.m[2][3] = -0.0f;
    EXPECT_FALSE(MatricesBitwiseEqual(a, b));
    a.m[2][3] = -0.0f;
    EXPECT_TRUE(MatricesBitwiseEqual(a, b));
}

TEST(RecordsTest, VertexTextureCoordinatesMatchWithinTolerance) {
    struct Case {
        float du;
        float dv;
        D3DXVECTOR3 position;
        bool equal;
    };
    const Case cases[] = {
        {0.00009f, -0.00009f, {1, 2, 3}, true}, {0.00011f, 0.0f, {1, 2, 3}, false},
        {0.0f, -0.0002f, {1, 2, 3}, false},     {0.0f, 0.0f, {1, 2, 3.0001f}, false},  // positions are exact
        {0.0f, 0.0f, {1, 2, 3}, true},
    };
    ImportedVertex base;
    base.position = {1, 2, 3};
    base.texCoords[2] = {0.5f, 0.5f};
    for (const Case& c : cases) {
        ImportedVertex other = base;
        other.position = c.position;
        other.texCoords[2].u += c.du;
        other.texCoords[2].v += c.dv;
        EXPECT_EQ(base == other, c.equal) << c.du << " " << c.dv << " " << c.position.z;
    }
    ImportedVertex negativeZero = base;
    negativeZero.normal.x = -0.0f;
    EXPECT_TRUE(base == negativeZero);  // compared as numbers
}

TEST(RecordsTest, SubsetAndStageEquality) {
    struct Case {
        const char* what;
        std::function<void(MaterialSubset&)> change;
        bool equal;
    };
    const Case cases[] = {
        {"name", [](MaterialSubset& s) { s.name = "Box -> Other"; }, true},
        {"power within tolerance", [](MaterialSubset& s) { s.power += 0.00005f; }, true},
        {"power beyond tolerance", [](MaterialSubset& s) { s.power += 0.001f; }, false},
        {"opacity beyond tolerance", [](MaterialSubset& s) { s.opacity = 0.5f; }, false},
        {"texture factor within tolerance", [](MaterialSubset& s) { s.textureFactor = 0.00009f; }, true},
        {"diffuse alpha", [](MaterialSubset& s) { s.diffuse.a = 0.99f; }, false},
        {"stage texture matrix", [](MaterialSubset& s) { s.stages[3].textureMatrix.m[3][0] = 0.5f; }, true},
        {"stage file", [](MaterialSubset& s) { s.stages[0].file = "a.png"; }, false},
        {"stage alpha file", [](MaterialSubset& s) { s.stages[1].alphaFile = "b.png"; }, false},
        {"stage bump factor", [](MaterialSubset& s) { s.stages[1].bumpFactor = 0.5f; }, false},
        {"stage coordinate index", [](MaterialSubset& s) { s.stages[2].texCoordIndex = 0x10001; }, false},
        {"stage colour argument", [](MaterialSubset& s) { s.stages[7].colorArg2 = D3D::TA_TEXTURE; }, false},
        {"stage count", [](MaterialSubset& s) { s.stages.pop_back(); }, false},
        {"alpha blend", [](MaterialSubset& s) { s.alphaBlend = true; }, false},
        {"render value", [](MaterialSubset& s) { s.renderValue = 9; }, false},
    };
    const MaterialSubset base;
    for (const Case& c : cases) {
        MaterialSubset other;
        c.change(other);
        EXPECT_EQ(base == other, c.equal) << c.what;
    }
}

TEST(RecordsTest, BonesIgnoreParentButNotZeroSign) {
    ImportedBone a;
    a.name = "bone_0 (Hips)";
    ImportedBone b = a;
    b.parentIndex = 4;
    EXPECT_TRUE(a == b);
    b.inverseBindMatrix.m[0][1] = -0.0f;
    EXPECT_FALSE(a == b);
    ImportedBone c = a;
    c.localMatrix.m[3][2] = -0.0f;
    EXPECT_FALSE(a == c);
    ImportedBone d = a;
    d.keyFrames.push_back(KeyFrame{});
    EXPECT_FALSE(a == d);
}

TEST(RecordsTest, KeyFramesCompareAsNumbers) {
    KeyFrame a;
    a.translation = {0.0f, 1.0f, 2.0f};
    KeyFrame b = a;
    b.translation.x = -0.0f;
    EXPECT_TRUE(a == b);
    b.rotation.w = 0.999f;
    EXPECT_FALSE(a == b);
    KeyFrame c = a;
    c.scale.z = 1.0f;
    EXPECT_FALSE(a == c);
}
