// Meshes of real exporter files: triangle counts as the files' corner counts imply, and every
// index inside its own object, in all four layouts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fcollada/FCollada.h"
#include "reader/collada_scene_reader.h"
#include "reader/reading_context.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> ExporterDocuments() {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(SCENE_ASSIMP_MODELS, error)) {
        std::string extension = entry.path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
        if (extension == ".dae") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool Import(ColladaSceneReader& reader, const std::string& path, int32_t importType,
            std::vector<ImportedObject>& objects) {
    if (!reader.Load(path.c_str())) return false;
    float unit = 1.0f;
    reader.UnitScale(unit);
    D3DXVECTOR3 up{0, 1, 0};
    reader.DocumentUpAxis(up);
    reader.SetImportType(importType);
    reader.SetScaleFactor(unit);
    reader.SetUpAxis(up.x, up.y, up.z);
    return reader.CollectObjects(objects) == CollectStatus::Collected;
}

// Triangles that the document's corner counts imply for every mesh the scene reaches: n - 2 per
// face, strip or fan of n corners, every group of the instance's geometry counted whatever its
// binding; each hole of h corners adds h + 2 (it is joined into its face by two edges).
size_t ImpliedTriangles(const FCDSceneNode* node, std::vector<const FCDSceneNode*>& path) {
    if (node == nullptr || node->IsJoint() || std::find(path.begin(), path.end(), node) != path.end()) return 0;
    path.push_back(node);
    size_t total = 0;
    for (size_t i = 0; i < node->GetInstanceCount(); ++i) {
        const FCDEntityInstance* instance = node->GetInstance(i);
        if (instance->GetEntityType() == FCDEntity::SCENE_NODE) {
            total += ImpliedTriangles(dynamic_cast<const FCDSceneNode*>(instance->GetEntity()), path);
            continue;
        }
        const auto* bound = dynamic_cast<const FCDGeometryInstance*>(instance);
        const FCDGeometry* geometry = bound != nullptr ? bound->GetTargetGeometry() : nullptr;
        const FCDGeometryMesh* mesh = geometry != nullptr ? geometry->GetMesh() : nullptr;
        if (mesh == nullptr) continue;
        for (size_t g = 0; g < mesh->GetPolygonsCount(); ++g) {
            const FCDGeometryPolygons* group = mesh->GetPolygons(g);
            if (group->GetPrimitiveType() == FCDGeometryPolygons::LINES ||
                group->GetPrimitiveType() == FCDGeometryPolygons::LINE_STRIPS ||
                group->GetPrimitiveType() == FCDGeometryPolygons::POINTS) {
                continue;
            }
            for (size_t f = 0; f < group->GetFaceCount(); ++f) {
                const uint32_t corners = group->GetFaceVertexCounts()[f];
                if (corners >= 3) total += corners - 2;
            }
            for (const uint32_t corners : group->GetHoleFaceVertexCounts()) total += corners + 2;
        }
    }
    for (size_t c = 0; c < node->GetChildrenCount(); ++c) total += ImpliedTriangles(node->GetChild(c), path);
    path.pop_back();
    return total;
}

// Every triangle indexes its own object's vertices and subsets; returns the triangles in the tree.
// Skinned objects count themselves in `skinned`.
size_t CheckIndices(const ImportedObject& object, const std::string& where, bool merged, size_t& skinned) {
    size_t triangles = object.triangles.size();
    for (const ImportedTriangle& triangle : object.triangles) {
        for (uint32_t index : triangle.indices) {
            if (index >= object.vertices.size()) {
                ADD_FAILURE() << where << ": index " << index << " of " << object.vertices.size() << " vertices";
                return triangles;
            }
        }
        if (triangle.subset < 0 || static_cast<size_t>(triangle.subset) >= object.materialSubsets.size()) {
            ADD_FAILURE() << where << ": subset " << triangle.subset << " of " << object.materialSubsets.size();
            return triangles;
        }
    }
    // Every vertex belongs to a triangle: nothing left at its default.
    std::vector<bool> used(object.vertices.size(), false);
    for (const ImportedTriangle& triangle : object.triangles) {
        for (uint32_t index : triangle.indices) used[index] = true;
    }
    EXPECT_EQ(std::count(used.begin(), used.end(), false), 0) << where;
    EXPECT_LE(object.vertices.size(), 3 * object.triangles.size()) << where;
    EXPECT_LE(object.skinWeights.size(), object.vertices.size()) << where;
    if (!object.bones.empty() && !merged) {
        // One weight per vertex, each naming bones of the object.
        ++skinned;
        EXPECT_EQ(object.skinWeights.size(), object.vertices.size()) << where;
        size_t outside = 0;
        for (const SkinWeight& weight : object.skinWeights) {
            for (int32_t bone : weight.boneIndices)
                outside += bone < 0 || static_cast<size_t>(bone) >= object.bones.size();
        }
        EXPECT_EQ(outside, 0u) << where;
    }
    for (const ImportedObject& child : object.children) {
        triangles += CheckIndices(child, where + "/" + child.name, merged, skinned);
    }
    return triangles;
}

}  // namespace

TEST(MeshExporterFiles, EveryIndexInsideItsObjectInAllLayouts) {
    const std::vector<fs::path> files = ExporterDocuments();
    if (files.empty()) GTEST_SKIP() << "no exporter documents in " << SCENE_ASSIMP_MODELS;
    size_t loaded = 0;
    size_t skinned = 0;
    for (const fs::path& file : files) {
        for (int32_t type : {MergedWorld, SeparateObjects, SharedInstances, Hierarchy}) {
            const std::string where = file.filename().string() + " type " + std::to_string(type);
            ColladaSceneReader reader;
            std::vector<ImportedObject> objects;
            if (!Import(reader, file.string(), type, objects)) continue;
            if (type == MergedWorld) ++loaded;
            size_t triangles = 0;
            for (const ImportedObject& object : objects) {
                triangles += CheckIndices(object, where + ": " + object.name, type == MergedWorld, skinned);
            }
            if (type == MergedWorld) {
                std::vector<const FCDSceneNode*> path;
                const FCDSceneNode* root = reader.Context().document->GetVisualSceneInstance();
                EXPECT_EQ(triangles, ImpliedTriangles(root, path)) << where;
                EXPECT_LE(objects.size(), 1u) << where;
            }
        }
    }
    // A few documents of the package are not plain COLLADA files; the rest must read.
    EXPECT_GE(loaded, files.size() - 3);
    EXPECT_GT(skinned, 0u);
}

TEST(MeshExporterFiles, ConcavePolygonIsCoveredByItsTriangles) {
    const std::string path = std::string(SCENE_ASSIMP_MODELS) + "/ConcavePolygon.dae";
    if (!fs::exists(path)) GTEST_SKIP() << path << " missing";
    ColladaSceneReader reader;
    std::vector<ImportedObject> objects;
    ASSERT_TRUE(Import(reader, path, SeparateObjects, objects));
    ASSERT_EQ(objects.size(), 1u);
    const ImportedObject& object = objects[0];
    // One polygon of 66 corners.
    ASSERT_EQ(object.triangles.size(), 64u);

    // Its corners, in the document's order, as the reader converts them.
    const FCDSceneNode* node = reader.Context().document->GetVisualSceneInstance();
    while (node->GetInstanceCount() == 0 && node->GetChildrenCount() > 0) node = node->GetChild(0);
    ASSERT_EQ(node->GetInstanceCount(), 1u);
    const auto* geometry = dynamic_cast<const FCDGeometry*>(node->GetInstance(0)->GetEntity());
    ASSERT_NE(geometry, nullptr);
    const FCDGeometryPolygons* polygon = geometry->GetMesh()->GetPolygons(0);
    const FCDGeometryPolygonsInput* positions = polygon->FindInput(FUDaeGeometryInput::POSITION);
    ASSERT_EQ(positions->GetIndexCount(), 66u);
    std::vector<D3DXVECTOR3> corners;
    for (size_t k = 0; k < 66; ++k) {
        const float* p = positions->GetSource()->GetData() + 3 * positions->GetIndices()[k];
        corners.push_back(ConvertVector({p[0], p[1], p[2]}, reader.Context().settings.DocumentFrame()));
    }
    // Twice the polygon's vector area (Newell), and each triangle's against its direction.
    double nx = 0, ny = 0, nz = 0;
    for (size_t k = 0; k < corners.size(); ++k) {
        const D3DXVECTOR3& a = corners[k];
        const D3DXVECTOR3& b = corners[(k + 1) % corners.size()];
        nx += (double(a.y) - b.y) * (double(a.z) + b.z);
        ny += (double(a.z) - b.z) * (double(a.x) + b.x);
        nz += (double(a.x) - b.x) * (double(a.y) + b.y);
    }
    const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
    ASSERT_GT(length, 0.0);
    double covered = 0.0;
    for (const ImportedTriangle& triangle : object.triangles) {
        // Host order (b, b+2, b+1) read back in the document's winding.
        const D3DXVECTOR3& a = object.vertices[triangle.indices[0]].position;
        const D3DXVECTOR3& b = object.vertices[triangle.indices[2]].position;
        const D3DXVECTOR3& c = object.vertices[triangle.indices[1]].position;
        const double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
        const double vx = double(c.x) - a.x, vy = double(c.y) - a.y, vz = double(c.z) - a.z;
        const double area = ((uy * vz - uz * vy) * nx + (uz * vx - ux * vz) * ny + (ux * vy - uy * vx) * nz) / length;
        EXPECT_GE(area, -1e-6 * length);
        covered += area;
    }
    EXPECT_NEAR(covered, length, 1e-3 * length);
}

// A Blender export that binds an unused material first: each group still wears the material its
// own symbol names, one surface per material in the order of the groups.
TEST(MeshExporterFiles, GroupsWearTheMaterialTheirSymbolNames) {
    const std::string path = std::string(SCENE_ASSIMP_MODELS) + "/regr01.dae";
    if (!fs::exists(path)) GTEST_SKIP() << path << " missing";
    ColladaSceneReader reader;
    std::vector<ImportedObject> objects;
    ASSERT_TRUE(Import(reader, path, SeparateObjects, objects));
    ASSERT_EQ(objects.size(), 1u);
    const ImportedObject& object = objects[0];
    const std::vector<std::pair<std::string, size_t>> expected = {
        {"Mur-fx", 102}, {"Vindue-fx", 34}, {"Doer-fx", 8}, {"Tag-fx", 9}, {"Fundament-fx", 16}, {"Vindskede-fx", 3}};
    ASSERT_EQ(object.materialSubsets.size(), expected.size());
    for (size_t s = 0; s < expected.size(); ++s) {
        EXPECT_EQ(object.materialSubsets[s].name, object.name + " -> " + expected[s].first);
        const auto count =
            std::count_if(object.triangles.begin(), object.triangles.end(),
                          [&](const ImportedTriangle& t) { return t.subset == static_cast<int32_t>(s); });
        EXPECT_EQ(static_cast<size_t>(count), expected[s].second) << expected[s].first;
    }
    // The windows show the see-through image, the walls the plain one.
    EXPECT_NE(object.materialSubsets[1].stages[0].file.find("transp.png"), std::string::npos);
    EXPECT_NE(object.materialSubsets[0].stages[0].file.find("default.png"), std::string::npos);
}

// A 3ds Max export whose instances have no bind_material: every box comes in, in the default material.
TEST(MeshExporterFiles, UnboundGeometryWearsTheDefaultMaterial) {
    const std::string path = std::string(SCENE_ASSIMP_MODELS) + "/anims_with_full_rotations_between_keys.DAE";
    if (!fs::exists(path)) GTEST_SKIP() << path << " missing";
    ColladaSceneReader reader;
    std::vector<ImportedObject> objects;
    ASSERT_TRUE(Import(reader, path, SeparateObjects, objects));
    size_t triangles = 0;
    for (const ImportedObject& object : objects) {
        triangles += object.triangles.size();
        ASSERT_EQ(object.materialSubsets.size(), 1u) << object.name;
        EXPECT_EQ(object.materialSubsets[0].name, object.name + " -> " + kDefaultMaterialName);
    }
    // 64 boxes of six quads.
    EXPECT_EQ(triangles, 64u * 12u);
}
