#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "builder/host_scene_builder.h"
#include "tests/builder/builder_fixture.h"

namespace {

using builder_fixture::Triangle;

static_assert(sizeof(ImportedVertex) == 48, "vertices are compared as bytes below");

ImportedVertex Corner(float x, float y = 0.0f) {
    ImportedVertex v;
    v.position = {x, y, 1.0f};
    v.normal = {0.0f, 0.0f, 1.0f};
    v.texCoords[0] = {x * 0.5f, 1.0f - y};
    return v;
}

SkinWeight Weight(int32_t bone, float w) {
    SkinWeight s;
    s.boneIndices[0] = bone;
    s.weights[0] = w;
    return s;
}

float FromBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

ImportedObject Mesh(large_buffers::Vector<ImportedVertex> vertices, large_buffers::Vector<ImportedTriangle> triangles,
                    int subsets) {
    ImportedObject object;
    object.name = "mesh";
    object.vertices = std::move(vertices);
    object.triangles = std::move(triangles);
    object.materialSubsets.resize(static_cast<size_t>(subsets));
    return object;
}

struct WeldCase {
    const char* what;
    ImportedObject object;
    std::vector<size_t> kept;  // the input vertex behind each welded vertex, in order
    std::vector<ImportedTriangle> triangles;
    bool carriesWeights;
};

std::vector<WeldCase> WeldCases() {
    std::vector<WeldCase> cases;
    // A quad emitted one vertex per corner: the shared edge's corners are byte-equal.
    cases.push_back({"equal bytes",
                     Mesh({Corner(0), Corner(1), Corner(0, 1), Corner(0, 1), Corner(1), Corner(1, 1)},
                          {Triangle(0, 1, 2), Triangle(3, 4, 5)}, 1),
                     {0, 1, 2, 5},
                     {Triangle(0, 1, 2), Triangle(2, 1, 3)},
                     false});
    {
        // +1 on the first stored byte of x and -9 on the second leave h = h * 9 + b unchanged.
        ImportedVertex first = Corner(FromBits(0x3F802010u));
        ImportedVertex second = Corner(FromBits(0x3F801711u));
        second.texCoords[0] = first.texCoords[0];
        // A key only finds candidates: corners whose bytes differ stay apart, in one triangle or two,
        // with or without weights.
        cases.push_back({"equal keys, different bytes",
                         Mesh({first, Corner(2), Corner(3), second, Corner(3), Corner(4)},
                              {Triangle(0, 1, 2), Triangle(3, 4, 5)}, 1),
                         {0, 1, 2, 3, 5},
                         {Triangle(0, 1, 2), Triangle(3, 2, 4)},
                         false});
        cases.push_back(
            {"equal keys in one triangle",
             Mesh({first, second, Corner(3), second, first, Corner(3)}, {Triangle(0, 1, 2), Triangle(3, 4, 5)}, 1),
             {0, 1, 2},
             {Triangle(0, 1, 2), Triangle(1, 0, 2)},
             false});
        ImportedObject skinned = Mesh({first, Corner(2), Corner(3), second, Corner(3), Corner(4)},
                                      {Triangle(0, 1, 2), Triangle(3, 4, 5)}, 1);
        skinned.skinWeights = {Weight(0, 1.0f), Weight(1, 1.0f), Weight(2, 1.0f),
                               Weight(0, 1.0f), Weight(2, 1.0f), Weight(3, 1.0f)};
        cases.push_back(
            {"equal keys, skinned", skinned, {0, 1, 2, 3, 5}, {Triangle(0, 1, 2), Triangle(3, 2, 4)}, true});
    }
    {
        ImportedVertex negative = Corner(0);
        negative.normal.x = -0.0f;
        cases.push_back({"-0.0 and +0.0 normal",
                         Mesh({Corner(0), Corner(1), Corner(2), negative, Corner(1), Corner(2)},
                              {Triangle(0, 1, 2), Triangle(3, 4, 5)}, 1),
                         {0, 1, 2, 3},
                         {Triangle(0, 1, 2), Triangle(3, 1, 2)},
                         false});
    }
    // Subset 1 comes first in the input; subset 0's triangle moves ahead, and the data both use
    // appears once in each run.
    cases.push_back(
        {"two subsets",
         Mesh({Corner(0), Corner(1), Corner(2), Corner(0), Corner(1), Corner(3), Corner(0), Corner(2), Corner(3)},
              {Triangle(0, 1, 2, 1), Triangle(3, 4, 5, 0), Triangle(6, 7, 8, 1)}, 2),
         {3, 4, 5, 0, 1, 2, 8},
         {Triangle(0, 1, 2, 0), Triangle(3, 4, 5, 1), Triangle(3, 5, 6, 1)},
         false});
    {
        ImportedObject skinned = Mesh({Corner(0), Corner(1), Corner(2), Corner(0), Corner(1), Corner(2)},
                                      {Triangle(0, 1, 2), Triangle(3, 4, 5)}, 1);
        // Corner 3 differs from corner 0 by its bone only, corner 4 from corner 1 by its weight only;
        // corner 5 equals corner 2 also in its weight.
        skinned.skinWeights = {Weight(0, 1.0f), Weight(1, 1.0f),  Weight(2, 0.5f),
                               Weight(3, 1.0f), Weight(1, 0.75f), Weight(2, 0.5f)};
        cases.push_back(
            {"skinned corners apart", skinned, {0, 1, 2, 3, 4}, {Triangle(0, 1, 2), Triangle(3, 4, 2)}, true});
    }
    // Welding writes a triangle's new vertices over the input's once all its corners are read, and only
    // where no vertex is met after its place may be taken: not when a later triangle or a later subset
    // meets an earlier vertex first or again.
    cases.push_back({"a triangle meeting its vertices out of order",
                     Mesh({Corner(0), Corner(1), Corner(2), Corner(3)}, {Triangle(1, 0, 2), Triangle(3, 2, 0)}, 1),
                     {1, 0, 2, 3},
                     {Triangle(0, 1, 2), Triangle(3, 2, 1)},
                     false});
    cases.push_back({"a vertex met after its place is taken",
                     Mesh({Corner(0), Corner(1), Corner(2), Corner(3), Corner(4), Corner(5)},
                          {Triangle(1, 2, 3), Triangle(0, 4, 5)}, 1),
                     {1, 2, 3, 0, 4, 5},
                     {Triangle(0, 1, 2), Triangle(3, 4, 5)},
                     false});
    cases.push_back(
        {"met again by a later subset",
         Mesh({Corner(0), Corner(1), Corner(2), Corner(3)}, {Triangle(0, 1, 2, 0), Triangle(0, 2, 3, 1)}, 2),
         {0, 1, 2, 0, 2, 3},
         {Triangle(0, 1, 2, 0), Triangle(3, 4, 5, 1)},
         false});
    cases.push_back({"unused vertices dropped",
                     Mesh({Corner(9), Corner(0), Corner(8), Corner(1), Corner(2)}, {Triangle(1, 3, 4)}, 1),
                     {1, 3, 4},
                     {Triangle(0, 1, 2)},
                     false});
    cases.push_back({"bad subsets and indices dropped",
                     Mesh({Corner(0), Corner(1), Corner(2), Corner(5), Corner(6), Corner(7)},
                          {Triangle(3, 1, 2, -1), Triangle(0, 1, 2, 0), Triangle(4, 1, 2, 2), Triangle(5, 1, 6, 0),
                           Triangle(0, 1, 99, 0)},
                          2),
                     {0, 1, 2},
                     {Triangle(0, 1, 2, 0)},
                     false});
    cases.push_back({"no subsets", Mesh({Corner(0), Corner(1), Corner(2)}, {Triangle(0, 1, 2)}, 0), {}, {}, false});
    {
        ImportedObject noSubsets = Mesh({Corner(0), Corner(1), Corner(2)}, {Triangle(0, 1, 2)}, 0);
        noSubsets.skinWeights = {Weight(0, 1), Weight(0, 1), Weight(0, 1)};
        cases.push_back({"no subsets, skinned", noSubsets, {}, {}, true});
    }
    cases.push_back({"one vertex three times",
                     Mesh({Corner(7), Corner(1), Corner(2), Corner(3)}, {Triangle(3, 3, 3), Triangle(1, 2, 3)}, 1),
                     {3, 1, 2},
                     {Triangle(0, 0, 0), Triangle(1, 2, 0)},
                     false});
    {
        // Weights for only part of the vertices: welded as plain geometry, the weights are not read.
        ImportedObject shortList = Mesh({Corner(0), Corner(1), Corner(2), Corner(0), Corner(1), Corner(3)},
                                        {Triangle(0, 1, 2), Triangle(3, 4, 5)}, 1);
        shortList.skinWeights = {Weight(0, 1.0f), Weight(1, 1.0f)};
        cases.push_back({"short weight list", shortList, {0, 1, 2, 5}, {Triangle(0, 1, 2), Triangle(0, 1, 3)}, false});
    }
    return cases;
}

// The layout names where each subset went: runs one after another in subset order, covering every
// triangle and vertex, each triangle in the run of its subset with its corners inside that run.
void ExpectLayout(const ImportedObject& welded, const WeldedLayout& layout, bool skinned) {
    EXPECT_EQ(layout.skinned, skinned);
    ASSERT_EQ(layout.runs.size(), welded.materialSubsets.size());
    size_t triangles = 0;
    size_t vertices = 0;
    for (size_t s = 0; s < layout.runs.size(); ++s) {
        SCOPED_TRACE("subset " + std::to_string(s));
        const SubsetRun& run = layout.runs[s];
        EXPECT_EQ(run.firstTriangle, triangles);
        EXPECT_EQ(run.firstVertex, vertices);
        EXPECT_EQ(run.triangleCount == 0, run.vertexCount == 0);
        triangles += run.triangleCount;
        vertices += run.vertexCount;
        ASSERT_LE(triangles, welded.triangles.size());
        for (size_t t = run.firstTriangle; t < triangles; ++t) {
            EXPECT_EQ(welded.triangles[t].subset, static_cast<int32_t>(s)) << t;
            for (const uint32_t i : welded.triangles[t].indices)
                EXPECT_TRUE(i >= run.firstVertex && i < vertices) << t << ": " << i;
        }
    }
    EXPECT_EQ(triangles, welded.triangles.size());
    EXPECT_EQ(vertices, welded.vertices.size());
}

void ExpectWelded(const WeldCase& c, const ImportedObject& welded, const WeldedLayout& layout) {
    SCOPED_TRACE(c.what);
    ExpectLayout(welded, layout, c.carriesWeights);
    ASSERT_EQ(welded.vertices.size(), c.kept.size());
    for (size_t k = 0; k < c.kept.size(); ++k)
        EXPECT_EQ(std::memcmp(&welded.vertices[k], &c.object.vertices[c.kept[k]], sizeof(ImportedVertex)), 0) << k;
    ASSERT_EQ(welded.triangles.size(), c.triangles.size());
    for (size_t t = 0; t < c.triangles.size(); ++t) {
        EXPECT_EQ(welded.triangles[t].subset, c.triangles[t].subset) << t;
        for (int q = 0; q < 3; ++q) EXPECT_EQ(welded.triangles[t].indices[q], c.triangles[t].indices[q]) << t;
    }
    if (c.carriesWeights) {
        ASSERT_EQ(welded.skinWeights.size(), c.kept.size());
        for (size_t k = 0; k < c.kept.size(); ++k)
            EXPECT_EQ(std::memcmp(&welded.skinWeights[k], &c.object.skinWeights[c.kept[k]], sizeof(SkinWeight)), 0);
    } else {
        EXPECT_TRUE(welded.skinWeights.empty());
    }
}

TEST(VertexWelding, CornersWithEqualBytesBecomeOneVertexPerSubset) {
    for (const WeldMethod method : {WeldMethod::EveryCorner, WeldMethod::DistinctVertices})
        for (const WeldCase& c : WeldCases()) {
            SCOPED_TRACE(method == WeldMethod::EveryCorner ? "every corner" : "distinct vertices");
            ImportedObject welded = c.object;
            const std::vector<WeldedLayout> layouts = WeldVertices(welded, method);
            ASSERT_EQ(layouts.size(), 1u);
            ExpectWelded(c, welded, layouts[0]);
        }
}

TEST(VertexWelding, ChildrenAreWeldedAfterwardsWithTheirOwnSkin) {
    const std::vector<WeldCase> cases = WeldCases();
    auto find = [&](const char* what) -> const WeldCase& {
        for (const WeldCase& c : cases)
            if (std::strcmp(c.what, what) == 0) return c;
        throw std::logic_error(what);
    };
    const WeldCase& plain = find("equal bytes");
    const WeldCase& skinned = find("skinned corners apart");
    const WeldCase& negative = find("-0.0 and +0.0 normal");

    // The parent is skinned only through a grandchild: its own corners weld as plain geometry.
    ImportedObject root = plain.object;
    root.children.push_back(negative.object);
    root.children[0].children.push_back(skinned.object);
    root.children.push_back(plain.object);
    ASSERT_TRUE(HasSkin(root));
    ASSERT_TRUE(HasSkin(root.children[0]));
    ASSERT_FALSE(HasSkin(root.children[1]));

    // The layouts come each node before its children, children in order.
    const std::vector<WeldedLayout> layouts = WeldVertices(root);
    ASSERT_EQ(layouts.size(), 4u);
    ExpectWelded(plain, root, layouts[0]);
    ASSERT_EQ(root.children.size(), 2u);
    ExpectWelded(negative, root.children[0], layouts[1]);
    ASSERT_EQ(root.children[0].children.size(), 1u);
    ExpectWelded(skinned, root.children[0].children[0], layouts[2]);
    ExpectWelded(plain, root.children[1], layouts[3]);
}

TEST(VertexWelding, HasSkinLooksThroughChildrenDepthFirst) {
    ImportedObject leaf;
    EXPECT_FALSE(HasSkin(leaf));
    ImportedObject skinnedLeaf;
    skinnedLeaf.skinWeights.resize(1);
    EXPECT_TRUE(HasSkin(skinnedLeaf));

    ImportedObject root;
    root.children.resize(2);
    root.children[0].children.push_back(leaf);
    EXPECT_FALSE(HasSkin(root));
    root.children[1].children.push_back(skinnedLeaf);
    EXPECT_TRUE(HasSkin(root));
}

}  // namespace
