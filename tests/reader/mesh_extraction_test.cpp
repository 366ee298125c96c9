#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/fcollada/FCollada.h"
#include "reader/collada_scene_reader.h"
#include "reader/reading_context.h"
#include "tests/fcollada/fcd_test_support.h"
#include "tests/reader/mesh_document.h"

using namespace scene_test;

namespace {

D3DXVECTOR3 Sub(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3DXVECTOR3 CrossOf(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Dot(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
    return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
}

// The only object a one-node document yields in SeparateObjects.
const ImportedObject& OnlyObject(const std::vector<ImportedObject>& objects) {
    EXPECT_EQ(objects.size(), 1u);
    static const ImportedObject empty;
    return objects.empty() ? empty : objects.front();
}

// One node "Box" instancing geometry "g" bound to material "m".
std::string BoxDocument(const std::string& geometry, const std::string& upAxis = "Y_UP",
                        const std::string& nodeTransform = "") {
    return ColladaText("<library_geometries>" + geometry + "</library_geometries>" + Material("m"),
                       Node("Box", nodeTransform + InstanceGeometry("g", {"m"})), upAxis);
}

void ExpectVector(const D3DXVECTOR3& actual, const D3DXVECTOR3& expected, const char* what) {
    EXPECT_NEAR(actual.x, expected.x, 1e-5) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-5) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-5) << what;
}

}  // namespace

// Plain nodes get their corners turned round (right- to left-handed); nodes whose world transform
// mirrors keep the document's order.
TEST(MeshExtraction, CornerOrderFollowsTheWorldTransformsHandedness) {
    const struct {
        const char* parentScale;
        bool mirrored;
    } cases[] = {{"1 1 1", false}, {"-1 1 1", true}, {"1 1 -1", true}, {"-1 -1 1", false}};
    const std::vector<float> positions = {0, 0, 0, 1, 0, 1, 0, 1, 2, 3, 0, 0, 4, 0, 1, 3, 1, 2};
    const std::string geometry = MeshGeometry("g", positions, TrianglesGroup("g", "m", "0 1 2 3 4 5", 2));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parentScale);
        const std::string text =
            ColladaText("<library_geometries>" + geometry + "</library_geometries>" + Material("m"),
                        Node("Parent", std::string("<scale>") + c.parentScale + "</scale>" +
                                           Node("Box", InstanceGeometry("g", {"m"}))));
        ColladaSceneReader reader;
        std::vector<ImportedObject> objects;
        ASSERT_TRUE(CollectFrom(reader, text, SeparateObjects, objects, 2.0f));
        const ImportedObject& box = OnlyObject(objects);
        ASSERT_EQ(box.vertices.size(), 6u);
        ASSERT_EQ(box.triangles.size(), 2u);
        for (uint32_t t = 0; t < 2; ++t) {
            const uint32_t b = 3 * t;
            const uint32_t expected[3] = {b, c.mirrored ? b + 1 : b + 2, c.mirrored ? b + 2 : b + 1};
            for (int k = 0; k < 3; ++k) EXPECT_EQ(box.triangles[t].indices[k], expected[k]);
            EXPECT_EQ(box.triangles[t].subset, 0);
        }
        // Local space, Z negated, lengths scaled.
        for (size_t v = 0; v < 6; ++v) {
            ExpectVector(box.vertices[v].position,
                         {2 * positions[3 * v], 2 * positions[3 * v + 1], -2 * positions[3 * v + 2]}, "position");
        }
    }
}

TEST(MeshExtraction, TexCoordSetsAreFlippedAndUnsuppliedSetsStayMarked) {
    const std::string sources = FloatSource("g-uv0", {0.25f, 0.75f, 1, 0}, 2) + FloatSource("g-uv1", {0.5f, 0.0f}, 2);
    const std::string group = "<triangles material=\"m\" count=\"1\">" + VertexInput("g", 0) +
                              "<input semantic=\"TEXCOORD\" source=\"#g-uv0\" offset=\"1\" set=\"0\"/>"
                              "<input semantic=\"TEXCOORD\" source=\"#g-uv1\" offset=\"2\" set=\"1\"/>"
                              "<p>0 0 0  1 1 0  2 0 0</p></triangles>";
    ColladaSceneReader reader;
    std::vector<ImportedObject> objects;
    ASSERT_TRUE(CollectFrom(reader, BoxDocument(MeshGeometry("g", {0, 0, 0, 1, 0, 0, 0, 1, 0}, group, sources)),
                            SeparateObjects, objects));
    const ImportedObject& box = OnlyObject(objects);
    ASSERT_EQ(box.vertices.size(), 3u);
    const TexCoord expected0[3] = {{0.25f, 0.25f}, {1.0f, 1.0f}, {0.25f, 0.25f}};
    for (int v = 0; v < 3; ++v) {
        EXPECT_FLOAT_EQ(box.vertices[v].texCoords[0].u, expected0[v].u);
        EXPECT_FLOAT_EQ(box.vertices[v].texCoords[0].v, expected0[v].v);
        EXPECT_FLOAT_EQ(box.vertices[v].texCoords[1].u, 0.5f);
        EXPECT_FLOAT_EQ(box.vertices[v].texCoords[1].v, 1.0f);
        EXPECT_EQ(box.vertices[v].texCoords[2].u, -1.0f);
        EXPECT_EQ(box.vertices[v].texCoords[2].v, -1.0f);
    }
}

TEST(MeshExtraction, NormalsAreConvertedAndNormalised) {
    const struct {
        const char* upAxis;
        D3DXVECTOR3 normal;
        D3DXVECTOR3 expected;
        D3DXVECTOR3 position;  // of the document's (1, 2, 3)
    } cases[] = {
        {"Z_UP", {0, 0, 2}, {0, 1, 0}, {1, 3, 2}},
        {"Y_UP", {0, 0, 2}, {0, 0, -1}, {1, 2, -3}},
        {"Y_UP", {3, 4, 0}, {0.6f, 0.8f, 0}, {1, 2, -3}},
        {"Z_UP", {0, 0, 0}, {0, 0, 0}, {1, 3, 2}},
        // X up: (x, y, z) -> (-y, x, -z).
        {"X_UP", {2, 0, 0}, {0, 1, 0}, {-2, 1, -3}},
        {"X_UP", {3, 4, 0}, {-0.8f, 0.6f, 0}, {-2, 1, -3}},
        {"X_UP", {0, 0, 2}, {0, 0, -1}, {-2, 1, -3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.upAxis) + " " + std::to_string(c.normal.x) + " " + std::to_string(c.normal.z));
        const std::string sources = FloatSource("g-n", {c.normal.x, c.normal.y, c.normal.z}, 3);
        const std::string group = "<triangles material=\"m\" count=\"1\">" + VertexInput("g", 0) +
                                  "<input semantic=\"NORMAL\" source=\"#g-n\" offset=\"1\"/>"
                                  "<p>0 0 1 0 2 0</p></triangles>";
        ColladaSceneReader reader;
        std::vector<ImportedObject> objects;
        ASSERT_TRUE(CollectFrom(reader,
                                BoxDocument(MeshGeometry("g", {1, 2, 3, 1, 0, 0, 0, 1, 0}, group, sources), c.upAxis),
                                SeparateObjects, objects));
        const ImportedObject& box = OnlyObject(objects);
        ASSERT_EQ(box.vertices.size(), 3u);
        for (const ImportedVertex& vertex : box.vertices) ExpectVector(vertex.normal, c.expected, "normal");
        ExpectVector(box.vertices[0].position, c.position, "position");
    }
}

// Polygons of more than three corners become triangles that cover them: as many as the corners
// imply, each facing the polygon's way, together exactly the polygon's area.
TEST(MeshExtraction, PolygonsAreTriangulatedToCoverThem) {
    const struct {
        const char* name;
        const char* element;  // polylist or polygons
        std::vector<float> corners;
        double area;
    } cases[] = {
        {"square", "polylist", {0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0}, 4.0},
        {"L shape", "polylist", {0, 0, 0, 2, 0, 0, 2, 1, 0, 1, 1, 0, 1, 2, 0, 0, 2, 0}, 3.0},
        {"L shape, fan corner first", "polygons", {2, 1, 0, 1, 1, 0, 1, 2, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0}, 3.0},
        {"clockwise comb in the XZ plane",
         "polygons",
         {0, 0, 0, 0, 0, 3, 1, 0, 3, 1, 0, 1, 2, 0, 1, 2, 0, 3, 3, 0, 3, 3, 0, 0},
         7.0},
        {"arrow", "polylist", {0, 0, 0, 4, 2, 0, 0, 4, 0, 1, 2, 0}, 6.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t n = c.corners.size() / 3;
        std::string indices;
        for (size_t k = 0; k < n; ++k) indices += std::to_string(k) + " ";
        const std::string element = c.element;
        const std::string group =
            "<" + element + " material=\"m\" count=\"1\">" + VertexInput("g") +
            (element == "polylist" ? "<vcount>" + std::to_string(n) + "</vcount>" : std::string()) + "<p>" + indices +
            "</p></" + element + ">";
        // Corners read once per index, or once per triangle corner.
        for (const bool oncePerIndex : {true, false}) {
            SCOPED_TRACE(oncePerIndex ? "a vertex per index" : "a vertex per corner");
            ColladaSceneReader reader;
            reader.SetPaths(PathsReadingOncePerIndex(oncePerIndex));
            std::vector<ImportedObject> objects;
            ASSERT_TRUE(
                CollectFrom(reader, BoxDocument(MeshGeometry("g", c.corners, group)), SeparateObjects, objects));
            const ImportedObject& box = OnlyObject(objects);
            ASSERT_EQ(box.triangles.size(), n - 2);
            // Without normals in the file every corner takes its face's normal: a vertex per corner.
            ASSERT_EQ(box.vertices.size(), 3 * (n - 2));

            // The polygon's normal in host space (Newell), from the corners as converted.
            D3DXVECTOR3 normal{0, 0, 0};
            for (size_t k = 0; k < n; ++k) {
                const D3DXVECTOR3 a{c.corners[3 * k], c.corners[3 * k + 1], -c.corners[3 * k + 2]};
                const size_t j = (k + 1) % n;
                const D3DXVECTOR3 b{c.corners[3 * j], c.corners[3 * j + 1], -c.corners[3 * j + 2]};
                normal.x += (a.y - b.y) * (a.z + b.z);
                normal.y += (a.z - b.z) * (a.x + b.x);
                normal.z += (a.x - b.x) * (a.y + b.y);
            }
            const double length = std::sqrt(Dot(normal, normal));
            double total = 0.0;
            for (const ImportedTriangle& triangle : box.triangles) {
                // Host order turned back to the document's winding.
                const D3DXVECTOR3& p0 = box.vertices[triangle.indices[0]].position;
                const D3DXVECTOR3& p1 = box.vertices[triangle.indices[2]].position;
                const D3DXVECTOR3& p2 = box.vertices[triangle.indices[1]].position;
                const double area = Dot(CrossOf(Sub(p1, p0), Sub(p2, p0)), normal) / length / 2.0;
                EXPECT_GT(area, 1e-6);
                total += area;
            }
            EXPECT_NEAR(total, c.area, 1e-4);
        }
    }
}

TEST(MeshExtraction, StripsAndFansBecomeTrianglesFacingOneWay) {
    const std::vector<float> stripCorners = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 2, 0, 1, 2, 0};
    const std::vector<float> fanCorners = {0, 0, 0, 2, 0, 0, 2, 1, 0, 1, 2, 0, 0, 1, 0};
    const struct {
        const char* element;
        std::vector<float> corners;
        size_t triangles;
        double area;
    } cases[] = {{"tristrips", stripCorners, 4, 2.0}, {"trifans", fanCorners, 3, 3.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        std::string indices;
        for (size_t k = 0; k < c.corners.size() / 3; ++k) indices += std::to_string(k) + " ";
        const std::string element = c.element;
        const std::string group = "<" + element + " material=\"m\" count=\"1\">" + VertexInput("g") + "<p>" + indices +
                                  "</p></" + element + ">";
        ColladaSceneReader reader;
        std::vector<ImportedObject> objects;
        ASSERT_TRUE(CollectFrom(reader, BoxDocument(MeshGeometry("g", c.corners, group)), SeparateObjects, objects));
        const ImportedObject& box = OnlyObject(objects);
        ASSERT_EQ(box.triangles.size(), c.triangles);
        double total = 0.0;
        for (const ImportedTriangle& triangle : box.triangles) {
            // In host order every triangle faces -Z (the document's +Z, mirrored by the conversion).
            const D3DXVECTOR3& p0 = box.vertices[triangle.indices[0]].position;
            const D3DXVECTOR3& p1 = box.vertices[triangle.indices[1]].position;
            const D3DXVECTOR3& p2 = box.vertices[triangle.indices[2]].position;
            const double z = CrossOf(Sub(p1, p0), Sub(p2, p0)).z / 2.0;
            EXPECT_LT(z, -1e-6);
            total -= z;
        }
        EXPECT_NEAR(total, c.area, 1e-5);
    }
}

// Groups without triangles (lines) and triangulated groups must not shift the indices of the
// groups after them: every triangle points at the vertices written for it.
TEST(MeshExtraction, LaterGroupsIndexTheirOwnVertices) {
    const std::vector<float> positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 5, 5, 5, 6, 5, 5, 5, 6, 5};
    const std::string groups = "<lines material=\"a\" count=\"2\">" + VertexInput("g") + "<p>0 1 1 2</p></lines>" +
                               "<polylist material=\"b\" count=\"1\">" + VertexInput("g") +
                               "<vcount>4</vcount><p>0 1 2 3</p></polylist>" + TrianglesGroup("g", "c", "4 5 6", 1);
    const std::string text = ColladaText("<library_geometries>" + MeshGeometry("g", positions, groups) +
                                             "</library_geometries>" + Material("a") + Material("b") + Material("c"),
                                         Node("Box", InstanceGeometry("g", {"a", "b", "c"})));
    for (const bool oncePerIndex : {true, false}) {
        SCOPED_TRACE(oncePerIndex ? "a vertex per index" : "a vertex per corner");
        ColladaSceneReader reader;
        reader.SetPaths(PathsReadingOncePerIndex(oncePerIndex));
        std::vector<ImportedObject> objects;
        ASSERT_TRUE(CollectFrom(reader, text, SeparateObjects, objects));
        const ImportedObject& box = OnlyObject(objects);
        // The lines group has no subset; the quad and the triangle have one each.
        ASSERT_EQ(box.materialSubsets.size(), 2u);
        EXPECT_EQ(box.materialSubsets[0].name, "Box -> b-fx");
        EXPECT_EQ(box.materialSubsets[1].name, "Box -> c-fx");
        ASSERT_EQ(box.triangles.size(), 3u);
        // Three per triangle: without normals in the file every corner takes its face's normal.
        ASSERT_EQ(box.vertices.size(), 9u);
        const ImportedTriangle& last = box.triangles[2];
        EXPECT_EQ(last.subset, 1);
        for (uint32_t index : last.indices) ASSERT_LT(index, box.vertices.size());
        ExpectVector(box.vertices[last.indices[0]].position, {5, 5, -5}, "first corner of the triangle group");
        ExpectVector(box.vertices[last.indices[1]].position, {5, 6, -5}, "third corner (turned round)");
        ExpectVector(box.vertices[last.indices[2]].position, {6, 5, -5}, "second corner");
        for (int t = 0; t < 2; ++t) {
            EXPECT_EQ(box.triangles[t].subset, 0);
            for (uint32_t index : box.triangles[t].indices) {
                ASSERT_LT(index, box.vertices.size());
                EXPECT_LT(box.vertices[index].position.x, 2.0f);
            }
        }
    }
}

// Only a corner whose position cannot be read costs its triangle. A normal or texture coordinate that
// cannot be read costs that attribute of that corner alone: it takes its face's normal, or no texture
// coordinate.
TEST(MeshExtraction, OnlyAnUnreadablePositionCostsATriangle) {
    enum Damage {
        PositionIndex,
        NormalIndex,
        TexCoordIndex,
        NormalStrideZero,
        EmptyTexCoords,
        ShortNormalList,
        NoNormals
    };
    const struct {
        const char* name;
        Damage damage;
        size_t triangles;
        std::vector<size_t> faceNormalCorners;  // corners of the second triangle without a normal of their own
        std::vector<size_t> bareCorners;        // corners of the second triangle without a texture coordinate
    } cases[] = {
        {"position index beyond the source", PositionIndex, 1, {}, {}},
        {"normal index beyond the source", NormalIndex, 2, {1}, {}},
        {"texcoord index beyond the source", TexCoordIndex, 2, {}, {0}},
        {"normal source with stride 0", NormalStrideZero, 2, {0, 1, 2}, {}},
        {"texcoord source without data", EmptyTexCoords, 2, {}, {0, 1, 2}},
        {"normal index list shorter than the positions", ShortNormalList, 2, {1, 2}, {}},
        {"a group without normals", NoNormals, 2, {0, 1, 2}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FCDGeometry geometry;
        geometry.mesh = std::make_unique<FCDGeometryMesh>();
        auto addSource = [&](std::vector<float> data, uint32_t stride) {
            geometry.mesh->sources.push_back(std::make_unique<FCDGeometrySource>());
            geometry.mesh->sources.back()->data.assign(data.begin(), data.end());
            geometry.mesh->sources.back()->stride = stride;
            return geometry.mesh->sources.back().get();
        };
        FCDGeometrySource* positions = addSource({0, 0, 0, 1, 0, 0, 0, 1, 0}, 3);
        // The file's normals point along +Y; the faces' own along -Z in host space.
        FCDGeometrySource* normals = addSource({0, 1, 0}, c.damage == NormalStrideZero ? 0 : 3);
        FCDGeometrySource* texCoords =
            addSource(c.damage == EmptyTexCoords ? std::vector<float>{} : std::vector<float>{0.5f, 0.5f}, 2);
        auto group = std::make_unique<FCDGeometryPolygons>();
        group->faceVertexCounts = {3, 3};
        auto addInput = [&](FUDaeGeometryInput::Semantic semantic, FCDGeometrySource* source,
                            std::vector<uint32_t> indices) {
            group->inputs.push_back(std::make_unique<FCDGeometryPolygonsInput>());
            group->inputs.back()->semantic = semantic;
            group->inputs.back()->set = 0;
            group->inputs.back()->source = source;
            group->inputs.back()->indices.assign(indices.begin(), indices.end());
        };
        addInput(FUDaeGeometryInput::POSITION, positions, {0, 1, 2, 0, 1, c.damage == PositionIndex ? 99u : 2u});
        if (c.damage == ShortNormalList) {
            addInput(FUDaeGeometryInput::NORMAL, normals, {0, 0, 0, 0});
        } else if (c.damage != NoNormals) {
            addInput(FUDaeGeometryInput::NORMAL, normals, {0, 0, 0, 0, c.damage == NormalIndex ? 7u : 0u, 0});
        }
        addInput(FUDaeGeometryInput::TEXCOORD, texCoords, {0, 0, 0, c.damage == TexCoordIndex ? 40000u : 0u, 0, 0});
        geometry.mesh->polygons.push_back(std::move(group));

        FCDGeometryInstance instance;
        instance.reference.entity = &geometry;
        instance.materialInstances.push_back(std::make_unique<FCDMaterialInstance>());

        for (const bool oncePerIndex : {true, false}) {
            SCOPED_TRACE(oncePerIndex ? "once per index" : "every corner");
            ColladaSceneReader reader;
            reader.SetScaleFactor(1.0f);
            reader.SetUpAxis(0, 1, 0);
            reader.SetPaths(PathsReadingOncePerIndex(oncePerIndex));
            ImportedObject object;
            object.name = "Box";
            ReadInstanceGeometry(reader.Context(), &instance, object, false, D3DXMATRIX::Identity());
            ASSERT_EQ(object.triangles.size(), c.triangles);
            ASSERT_EQ(object.vertices.size(), 3 * c.triangles);
            EXPECT_EQ(object.materialSubsets.size(), 1u);
            EXPECT_TRUE((object.triangles[0] == ImportedTriangle{{0, 2, 1}, 0}));
            ExpectVector(object.vertices[1].position, {1, 0, 0}, "second corner");
            if (c.triangles < 2) continue;
            for (size_t k = 0; k < 3; ++k) {
                const ImportedVertex& vertex = object.vertices[3 + k];
                const bool faceNormal =
                    std::find(c.faceNormalCorners.begin(), c.faceNormalCorners.end(), k) != c.faceNormalCorners.end();
                const bool bare = std::find(c.bareCorners.begin(), c.bareCorners.end(), k) != c.bareCorners.end();
                ExpectVector(vertex.normal, faceNormal ? D3DXVECTOR3{0, 0, -1} : D3DXVECTOR3{0, 1, 0}, "normal");
                EXPECT_FLOAT_EQ(vertex.texCoords[0].u, bare ? -1.0f : 0.5f) << "corner " << k;
                EXPECT_FLOAT_EQ(vertex.texCoords[0].v, bare ? -1.0f : 0.5f) << "corner " << k;
            }
        }
    }
}

// Inputs reading one index list are read once per index, giving what reading each corner on its own
// gives.
TEST(MeshExtraction, CornersSharingAnIndexListDropTheSameTriangles) {
    const struct {
        const char* name;
        uint32_t normalStride;
        size_t texCoordValues;
        size_t triangles;
        size_t sharedVertices;  // one per index the kept triangles use
    } cases[] = {
        {"every index readable", 3, 4, 5, 4},
        // Another input shorter than the positions: a corner may take its face's normal, so the
        // group is read corner by corner and keeps every triangle.
        {"index 3 beyond the texture coordinates", 3, 3, 5, 15},
        {"normal source with stride 0", 0, 4, 5, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FCDGeometry geometry;
        geometry.mesh = std::make_unique<FCDGeometryMesh>();
        auto addSource = [&](std::vector<float> data, uint32_t stride) {
            geometry.mesh->sources.push_back(std::make_unique<FCDGeometrySource>());
            geometry.mesh->sources.back()->data.assign(data.begin(), data.end());
            geometry.mesh->sources.back()->stride = stride;
            return geometry.mesh->sources.back().get();
        };
        FCDGeometrySource* positions = addSource({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, 3);
        FCDGeometrySource* normals = addSource({0, 0, 1, 0, 0, 1, 0, 0.6f, 0.8f, 0.6f, 0, 0.8f}, c.normalStride);
        std::vector<float> uvs = {0, 0, 1, 0, 0, 1, 1, 1};
        uvs.resize(2 * c.texCoordValues);
        FCDGeometrySource* texCoords = addSource(uvs, 2);
        auto group = std::make_unique<FCDGeometryPolygons>();
        // Index 3 in two triangles, an index twice in one triangle, a triangle repeated.
        group->faceVertexCounts = {3, 3, 3, 3, 3};
        auto addInput = [&](FUDaeGeometryInput::Semantic semantic, FCDGeometrySource* source) {
            group->inputs.push_back(std::make_unique<FCDGeometryPolygonsInput>());
            group->inputs.back()->semantic = semantic;
            group->inputs.back()->set = 0;
            group->inputs.back()->source = source;
        };
        addInput(FUDaeGeometryInput::POSITION, positions);
        group->inputs.back()->indices = {0, 1, 2, 2, 1, 3, 0, 0, 1, 3, 2, 0, 0, 1, 2};
        addInput(FUDaeGeometryInput::NORMAL, normals);
        addInput(FUDaeGeometryInput::TEXCOORD, texCoords);
        for (size_t i = 1; i < group->inputs.size(); ++i) group->inputs[i]->sharedIndices = &group->inputs[0]->indices;
        geometry.mesh->polygons.push_back(std::move(group));

        FCDGeometryInstance instance;
        instance.reference.entity = &geometry;
        instance.materialInstances.push_back(std::make_unique<FCDMaterialInstance>());

        ImportedObject read[2];
        for (const bool oncePerIndex : {true, false}) {
            ColladaSceneReader reader;
            reader.SetScaleFactor(1.0f);
            reader.SetUpAxis(0, 1, 0);
            reader.SetPaths(PathsReadingOncePerIndex(oncePerIndex));
            ReadInstanceGeometry(reader.Context(), &instance, read[oncePerIndex], false, D3DXMATRIX::Identity());
        }
        const ImportedObject& shared = read[1];
        EXPECT_EQ(shared.triangles.size(), c.triangles);
        EXPECT_EQ(shared.vertices.size(), c.sharedVertices);
        EXPECT_EQ(read[0].vertices.size(), 3 * c.triangles);
        EXPECT_TRUE(shared.SameContent(read[0]));
    }
}

TEST(MeshExtraction, SecondInstanceOnANodeIsAppended) {
    const std::string geometries =
        MeshGeometry("g1", {0, 0, 0, 1, 0, 0, 0, 1, 0}, TrianglesGroup("g1", "m", "0 1 2", 1)) +
        MeshGeometry("g2", {7, 0, 0, 8, 0, 0, 7, 1, 0}, TrianglesGroup("g2", "m", "0 1 2", 1));
    const std::string text = ColladaText("<library_geometries>" + geometries + "</library_geometries>" + Material("m"),
                                         Node("Box", InstanceGeometry("g1", {"m"}) + InstanceGeometry("g2", {"m"})));
    ColladaSceneReader reader;
    std::vector<ImportedObject> objects;
    ASSERT_TRUE(CollectFrom(reader, text, SeparateObjects, objects));
    const ImportedObject& box = OnlyObject(objects);
    ASSERT_EQ(box.vertices.size(), 6u);
    ASSERT_EQ(box.triangles.size(), 2u);
    // One material, one subset for both instances.
    ASSERT_EQ(box.materialSubsets.size(), 1u);
    EXPECT_EQ(box.triangles[1].indices[0], 3u);
    EXPECT_EQ(box.triangles[1].indices[1], 5u);
    EXPECT_EQ(box.triangles[1].indices[2], 4u);
    EXPECT_EQ(box.triangles[1].subset, 0);
    ExpectVector(box.vertices[3].position, {7, 0, 0}, "second instance's first corner");
    ExpectVector(box.vertices[2].position, {0, 1, 0}, "first instance's last corner");
}

// Each group wears the material of the binding whose symbol its material attribute names, whatever
// the order of the bindings; groups of one binding share a subset; groups that no binding names wear
// the default material. Subsets come in the order of the groups.
TEST(MeshExtraction, GroupsAreBoundToMaterialsBySymbol) {
    const struct {
        const char* name;
        std::vector<std::string> groupSymbols;  // one triangle per group
        std::vector<std::string> bindings;      // each to the material of the same id
        std::vector<std::string> subsets;       // the object's subsets, by material name
        std::vector<int32_t> triangleSubsets;   // the subset of each group's triangle
    } cases[] = {
        {"bindings in another order", {"a", "b", "c"}, {"c", "a", "b"}, {"a-fx", "b-fx", "c-fx"}, {0, 1, 2}},
        {"two groups sharing a symbol", {"a", "b", "a"}, {"a", "b"}, {"a-fx", "b-fx"}, {0, 1, 0}},
        {"groups beyond the bindings", {"a", "a", "a"}, {"a"}, {"a-fx"}, {0, 0, 0}},
        {"a symbol no binding names", {"a", "x", "y"}, {"a"}, {"a-fx", kDefaultMaterialName}, {0, 1, 1}},
        {"no bind_material", {"a", "b"}, {}, {kDefaultMaterialName}, {0, 0}},
        {"a binding to a missing material", {"a", "q"}, {"a", "q"}, {"a-fx", kDefaultMaterialName}, {0, 1}},
        // A group naming no material wears the instance's only binding, and only an only one.
        {"groups without a symbol, one binding", {"", ""}, {"b"}, {"b-fx"}, {0, 0}},
        {"groups without a symbol, two bindings", {"", "a"}, {"a", "b"}, {kDefaultMaterialName, "a-fx"}, {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> positions;
        std::string groups;
        for (size_t g = 0; g < c.groupSymbols.size(); ++g) {
            // Group g's triangle lies at x = 10 g.
            const float x = 10.0f * static_cast<float>(g);
            positions.insert(positions.end(), {x, 0, 0, x + 1, 0, 0, x, 1, 0});
            groups += TrianglesGroup(
                "g", c.groupSymbols[g],
                std::to_string(3 * g) + " " + std::to_string(3 * g + 1) + " " + std::to_string(3 * g + 2), 1);
        }
        const std::string text =
            ColladaText("<library_geometries>" + MeshGeometry("g", positions, groups) + "</library_geometries>" +
                            Material("a") + Material("b") + Material("c"),
                        Node("Box", InstanceGeometry("g", c.bindings)));
        for (int32_t type : {SeparateObjects, Hierarchy}) {
            SCOPED_TRACE(type);
            ColladaSceneReader reader;
            std::vector<ImportedObject> objects;
            ASSERT_TRUE(CollectFrom(reader, text, type, objects));
            ASSERT_EQ(objects.size(), 1u);
            const ImportedObject& box = type == Hierarchy ? objects[0].children.at(0) : objects[0];
            ASSERT_EQ(box.materialSubsets.size(), c.subsets.size());
            for (size_t s = 0; s < c.subsets.size(); ++s) {
                EXPECT_EQ(box.materialSubsets[s].name, "Box -> " + c.subsets[s]);
            }
            ASSERT_EQ(box.triangles.size(), c.groupSymbols.size());
            for (size_t g = 0; g < c.groupSymbols.size(); ++g) {
                const ImportedTriangle& triangle = box.triangles[g];
                EXPECT_EQ(triangle.subset, c.triangleSubsets[g]) << "group " << g;
                EXPECT_NEAR(box.vertices[triangle.indices[0]].position.x, 10.0f * g, 1e-5) << "group " << g;
            }
        }
    }
}

TEST(MeshExtraction, DefaultMaterialIsAnOpaqueUntexturedGrey) {
    MaterialSubset subset;
    DefaultMaterial(subset);
    EXPECT_EQ(subset.name, kDefaultMaterialName);
    EXPECT_FLOAT_EQ(subset.diffuse.r, 0.6f);
    EXPECT_FLOAT_EQ(subset.diffuse.g, subset.diffuse.r);
    EXPECT_FLOAT_EQ(subset.diffuse.b, subset.diffuse.r);
    EXPECT_FLOAT_EQ(subset.diffuse.a, 1.0f);
    EXPECT_FLOAT_EQ(subset.opacity, 1.0f);
    EXPECT_FALSE(subset.alphaBlend);
    for (const TextureStage& stage : subset.stages) EXPECT_EQ(stage.colorOp, D3D::TOP_DISABLE);
}

// Polygons with holes: the triangles cover the outer ring less the holes, none reaches into a hole,
// whatever way round the rings turn and wherever the hole lies.
TEST(MeshExtraction, HolesAreCutOutOfTheirPolygon) {
    using Ring = std::vector<std::pair<float, float>>;  // (x, z): the polygons lie in the XZ plane
    const Ring square4 = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    const Ring square4Clockwise = {{0, 0}, {0, 4}, {4, 4}, {4, 0}};
    const Ring middle = {{1, 1}, {3, 1}, {3, 3}, {1, 3}};
    const Ring middleClockwise = {{1, 1}, {1, 3}, {3, 3}, {3, 1}};
    const struct {
        const char* name;
        Ring outer;
        std::vector<Ring> holes;
        double area;
    } cases[] = {
        {"square with a square hole", square4, {middleClockwise}, 12.0},
        {"hole turning the outer ring's way", square4, {middle}, 12.0},
        {"clockwise outer ring", square4Clockwise, {middle}, 12.0},
        {"two holes side by side",
         {{0, 0}, {6, 0}, {6, 3}, {0, 3}},
         {{{1, 1}, {2, 1}, {2, 2}, {1, 2}}, {{4, 1}, {5, 1}, {5, 2}, {4, 2}}},
         16.0},
        {"hole in an L",
         {{0, 0}, {6, 0}, {6, 2}, {2, 2}, {2, 6}, {0, 6}},
         {{{0.5f, 3}, {1.5f, 3}, {1.5f, 5}, {0.5f, 5}}},
         18.0},
        {"triangular hole in a triangle", {{0, 0}, {6, 0}, {0, 6}}, {{{1, 1}, {1, 2}, {2, 1}}}, 17.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> positions;
        std::string outerIndices, holeElements;
        size_t next = 0;
        for (const auto& [x, z] : c.outer) {
            positions.insert(positions.end(), {x, 0, z});
            outerIndices += std::to_string(next++) + " ";
        }
        size_t holeCorners = 0;
        for (const Ring& hole : c.holes) {
            holeElements += "<h>";
            for (const auto& [x, z] : hole) {
                positions.insert(positions.end(), {x, 0, z});
                holeElements += std::to_string(next++) + " ";
            }
            holeElements += "</h>";
            holeCorners += hole.size();
        }
        const std::string group = "<polygons material=\"m\" count=\"1\">" + VertexInput("g") + "<ph><p>" +
                                  outerIndices + "</p>" + holeElements + "</ph></polygons>";
        ColladaSceneReader reader;
        std::vector<ImportedObject> objects;
        ASSERT_TRUE(CollectFrom(reader, BoxDocument(MeshGeometry("g", positions, group)), SeparateObjects, objects));
        const ImportedObject& box = OnlyObject(objects);
        // Each hole is joined to the outer ring by two edges: n - 2 triangles over the joined ring.
        EXPECT_EQ(box.triangles.size(), c.outer.size() + holeCorners + 2 * c.holes.size() - 2);
        double total = 0.0;
        for (const ImportedTriangle& triangle : box.triangles) {
            // Areas in the XZ plane, host Z negated back; facing the outer ring's way.
            D3DXVECTOR3 p[3];
            for (int k = 0; k < 3; ++k) p[k] = box.vertices[triangle.indices[k]].position;
            const double area = std::fabs(CrossOf(Sub(p[1], p[0]), Sub(p[2], p[0])).y) / 2.0;
            EXPECT_GT(area, 1e-6);
            total += area;
            // No triangle reaches into a hole: its centroid stays out of every hole's box.
            const double cx = (p[0].x + p[1].x + p[2].x) / 3.0, cz = -(p[0].z + p[1].z + p[2].z) / 3.0;
            for (const Ring& hole : c.holes) {
                double minX = 1e9, maxX = -1e9, minZ = 1e9, maxZ = -1e9;
                for (const auto& [x, z] : hole) {
                    minX = std::min<double>(minX, x), maxX = std::max<double>(maxX, x);
                    minZ = std::min<double>(minZ, z), maxZ = std::max<double>(maxZ, z);
                }
                const bool inside = cx > minX && cx < maxX && cz > minZ && cz < maxZ &&
                                    (hole.size() == 4 || cx - minX + cz - minZ < maxX - minX);
                EXPECT_FALSE(inside) << "centroid (" << cx << ", " << cz << ")";
            }
        }
        EXPECT_NEAR(total, c.area, 1e-4);
        // All triangles face one way: the outer ring's.
        const D3DXVECTOR3 n0 = CrossOf(
            Sub(box.vertices[box.triangles[0].indices[1]].position, box.vertices[box.triangles[0].indices[0]].position),
            Sub(box.vertices[box.triangles[0].indices[2]].position,
                box.vertices[box.triangles[0].indices[0]].position));
        for (const ImportedTriangle& triangle : box.triangles) {
            const D3DXVECTOR3 n =
                CrossOf(Sub(box.vertices[triangle.indices[1]].position, box.vertices[triangle.indices[0]].position),
                        Sub(box.vertices[triangle.indices[2]].position, box.vertices[triangle.indices[0]].position));
            EXPECT_GT(n.y * n0.y, 0.0f);
        }
    }
}

// Normals stay perpendicular to their surfaces: turned with the placement, and under a stretch or a
// shear carried by the inverse transpose, at unit length.
TEST(MeshExtraction, TransformObjectMovesPositionsAndTurnsNormals) {
    const float r = std::sqrt(0.5f);
    const struct {
        const char* name;
        float rows[3][3];
        D3DXVECTOR3 position, normal;  // after the transform of (1, 2, 3) and of the normal (r, r, 0)
    } cases[] = {
        // Scale 2 with a quarter turn about Y.
        {"turn and uniform scale", {{0, 0, -2}, {0, 2, 0}, {2, 0, 0}}, {16, 4, -2}, {0, r, -r}},
        {"mirror", {{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {9, 2, 3}, {-r, r, 0}},
        // The plane x + y = 1 stretched four times along Y: x + y / 4 = 1.
        {"stretch", {{1, 0, 0}, {0, 4, 0}, {0, 0, 1}}, {11, 8, 3}, {0.970143f, 0.242536f, 0}},
        // x' = x + y: the plane x + y = 1 becomes x' = 1.
        {"shear", {{1, 0, 0}, {1, 1, 0}, {0, 0, 1}}, {13, 2, 3}, {1, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        D3DXMATRIX m = D3DXMATRIX::Identity();
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 3; ++column) m.m[row][column] = c.rows[row][column];
        }
        m.m[3][0] = 10;  // a move along X
        ImportedObject object;
        object.vertices.resize(1);
        object.vertices[0].position = {1, 2, 3};
        object.vertices[0].normal = {r, r, 0};
        object.children.resize(1);
        object.children[0].vertices = object.vertices;
        TransformObject(object, m);
        for (const ImportedObject* o : {&object, &object.children[0]}) {
            ExpectVector(o->vertices[0].position, c.position, "position");
            ExpectVector(o->vertices[0].normal, c.normal, "normal");
        }
    }
}

TEST(MeshExtraction, MergeShiftsIndicesSubsetsAndBones) {
    ImportedObject target;
    target.vertices.resize(4);
    target.triangles.push_back({{0, 1, 2}, 0});
    target.materialSubsets.resize(1);
    target.bones.resize(2);
    target.bones[1].parentIndex = 0;

    ImportedObject source;
    source.name = "Source";
    source.vertices.resize(5);
    source.vertices[0].position = {9, 9, 9};
    source.materialSubsets.resize(2);
    source.materialSubsets[1].name = "second";
    // Listed out of subset order: merging regroups them by subset.
    source.triangles.push_back({{2, 3, 4}, 1});
    source.triangles.push_back({{0, 1, 2}, 0});
    source.bones.resize(2);
    source.bones[1].parentIndex = 0;
    source.skinWeights.resize(5);
    source.skinWeights[0].boneIndices[0] = 1;

    MergeObject(target, source);
    EXPECT_EQ(target.name, "Source");
    ASSERT_EQ(target.vertices.size(), 9u);
    EXPECT_EQ(target.vertices[4].position.x, 9.0f);
    ASSERT_EQ(target.triangles.size(), 3u);
    const ImportedTriangle expected[] = {{{0, 1, 2}, 0}, {{4, 5, 6}, 1}, {{6, 7, 8}, 2}};
    for (int t = 0; t < 3; ++t) EXPECT_TRUE(target.triangles[t] == expected[t]) << "triangle " << t;
    ASSERT_EQ(target.materialSubsets.size(), 3u);
    EXPECT_EQ(target.materialSubsets[2].name, "second");
    ASSERT_EQ(target.bones.size(), 4u);
    EXPECT_EQ(target.bones[2].parentIndex, -1);
    EXPECT_EQ(target.bones[3].parentIndex, 2);
    // Weights stay beside their vertices, bone indices shifted past the target's bones.
    ASSERT_EQ(target.skinWeights.size(), 9u);
    EXPECT_EQ(target.skinWeights[4].boneIndices[0], 3);
    EXPECT_EQ(target.skinWeights[5].boneIndices[0], 2);
}

// What the host cannot hold is named once per kind and document, however many groups and instances
// hold it; what it can hold still arrives.
TEST(MeshExtraction, WhatTheHostCannotHoldIsReportedOncePerKind) {
    std::string inputs = VertexInput("g") + "<input semantic=\"COLOR\" source=\"#g-col\" offset=\"0\"/>" +
                         "<input semantic=\"TANGENT\" source=\"#g-col\" offset=\"0\"/>";
    for (int set = 0; set < 4; ++set) {
        inputs += "<input semantic=\"TEXCOORD\" source=\"#g-uv\" offset=\"0\" set=\"" + std::to_string(set) + "\"/>";
    }
    const std::string groups = "<triangles material=\"m\" count=\"1\">" + inputs + "<p>0 1 2</p></triangles>" +
                               "<lines material=\"m\" count=\"1\">" + VertexInput("g") + "<p>0 1</p></lines>" +
                               "<linestrips material=\"m\" count=\"1\">" + VertexInput("g") +
                               "<p>0 1 2</p></linestrips>";
    const std::string geometry =
        MeshGeometry("g", {0, 0, 0, 1, 0, 0, 0, 1, 0}, groups + groups,
                     FloatSource("g-col", {1, 0, 0, 0, 1, 0, 0, 0, 1}, 3) + FloatSource("g-uv", {0, 0, 1, 0, 0, 1}, 2));
    // A B-rep and a spline beside the mesh: nothing drawn, named once for both.
    const std::string notMeshes =
        "<geometry id=\"b\"><brep>" + FloatSource("b-pos", {0, 0, 0}, 3) +
        "<vertices id=\"b-v\"><input semantic=\"POSITION\" source=\"#b-pos\"/></vertices></brep></geometry>"
        "<geometry id=\"s\"><spline>" +
        FloatSource("s-pos", {0, 0, 0}, 3) +
        "<control_vertices><input semantic=\"POSITION\" source=\"#s-pos\"/></control_vertices></spline></geometry>";
    const std::string text =
        ColladaText("<library_geometries>" + geometry + notMeshes + "</library_geometries>" + Material("m"),
                    Node("A", InstanceGeometry("g", {"m"}) + InstanceGeometry("b", {})) +
                        Node("B", InstanceGeometry("s", {}) + InstanceGeometry("g", {"m"})));
    fcdtest::ReportCollector collector;
    ColladaSceneReader reader;
    std::vector<ImportedObject> objects;
    ASSERT_TRUE(CollectFrom(reader, text, SeparateObjects, objects));
    ASSERT_EQ(objects.size(), 2u);
    for (const ImportedObject& object : objects) {
        EXPECT_EQ(object.triangles.size(), 2u);
        ASSERT_FALSE(object.vertices.empty());
        EXPECT_FLOAT_EQ(object.vertices[0].texCoords[2].u, 0.0f);  // the third set arrives
    }
    const char* const kinds[] = {"vertex colours", "tangents",    "beyond the third",
                                 "lines are",      "line strips", "B-reps) are left out, such as \"b\""};
    for (const char* kind : kinds) {
        size_t count = 0;
        for (const std::string& report : collector.reports()) count += report.find(kind) != std::string::npos;
        EXPECT_EQ(count, 1u) << kind;
    }
}
