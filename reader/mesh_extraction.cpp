// Polygon groups of geometry and skin instances read into an object's vertex, triangle and
// subset lists; whole-object transformation and merging for the merged-world layout.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "platform/fcollada/FCollada.h"
#include "reader/collada_scene_reader.h"

namespace {

// One triangle as three positions in its polygon group's index lists, in the group's winding.
struct CornerTriple {
    size_t p[3];
};

struct UsedGroup {
    const FCDGeometryPolygons* polygons = nullptr;
    size_t binding = 0;  // position of the covering material instance
    std::vector<CornerTriple> triangles;
};

// Polygons above this many corners are fanned: ear clipping is quadratic and such faces are
// not real modelling data.
constexpr size_t kEarClippingCornerLimit = 4096;

bool IndexAt(const FCDGeometryPolygonsInput* input, size_t p, uint32_t& index) {
    if (input == nullptr || p >= input->GetIndexCount()) return false;
    index = input->GetIndices()[p];
    return true;
}

// Element `index` of the source, `width` components at most, missing components zero.
bool ReadElement(const FCDGeometrySource* source, uint32_t index, uint32_t width, float out[3]) {
    out[0] = out[1] = out[2] = 0.0f;
    if (source == nullptr || source->GetStride() < 1 || source->GetData() == nullptr) return false;
    if (index >= source->GetValueCount()) return false;
    const uint32_t stride = source->GetStride();
    const float* element = source->GetData() + static_cast<size_t>(index) * stride;
    for (uint32_t c = 0; c < width && c < stride; ++c) out[c] = element[c];
    return true;
}

bool ReadPosition(const FCDGeometryPolygonsInput* positions, size_t p, D3DXVECTOR3& out) {
    uint32_t index = 0;
    float value[3];
    if (!IndexAt(positions, p, index) || !ReadElement(positions->GetSource(), index, 3, value)) return false;
    out = {value[0], value[1], value[2]};
    return true;
}

struct Point2 {
    double x, y;
};

double Cross(const Point2& a, const Point2& b, const Point2& c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

void Fan(const std::vector<size_t>& ring, std::vector<CornerTriple>& out) {
    for (size_t k = 1; k + 1 < ring.size(); ++k) out.push_back({{ring[0], ring[k], ring[k + 1]}});
}

// Whether q lies inside or on the triangle abc whose orientation sign is `sign`.
bool InTriangle(const Point2& a, const Point2& b, const Point2& c, const Point2& q, double sign) {
    return Cross(a, b, q) * sign >= 0.0 && Cross(b, c, q) * sign >= 0.0 && Cross(c, a, q) * sign >= 0.0;
}

bool SamePoint(const Point2& a, const Point2& b) { return a.x == b.x && a.y == b.y; }

// Cuts ears off the ring of corners; what cannot be cut (degenerate or self-crossing rings) is fanned.
void ClipEars(std::vector<size_t> ring, const std::vector<Point2>& points, size_t first, double sign,
              std::vector<CornerTriple>& out) {
    auto at = [&](size_t p) -> const Point2& { return points[p - first]; };
    size_t cursor = 0;
    size_t tried = 0;
    while (ring.size() > 3 && tried < ring.size()) {
        const size_t n = ring.size();
        const size_t ia = (cursor + n - 1) % n, ib = cursor % n, ic = (cursor + 1) % n;
        const Point2& a = at(ring[ia]);
        const Point2& b = at(ring[ib]);
        const Point2& c = at(ring[ic]);
        bool ear = Cross(a, b, c) * sign > 0.0;
        for (size_t k = 0; ear && k < n; ++k) {
            if (k == ia || k == ib || k == ic) continue;
            const Point2& q = at(ring[k]);
            if (SamePoint(q, a) || SamePoint(q, b) || SamePoint(q, c)) continue;
            if (InTriangle(a, b, c, q, sign)) ear = false;
        }
        if (ear) {
            out.push_back({{ring[ia], ring[ib], ring[ic]}});
            ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(ib));
            cursor = ib == 0 ? 0 : ib - 1;
            tried = 0;
        } else {
            cursor = (cursor + 1) % n;
            ++tried;
        }
    }
    Fan(ring, out);
}

// Triangles covering the polygon at index positions first .. first + count - 1: a fan when the
// polygon is convex, ear clipping in its dominant plane otherwise.
void TriangulatePolygon(const FCDGeometryPolygonsInput* positions, size_t first, size_t count,
                        std::vector<CornerTriple>& out) {
    std::vector<size_t> ring(count);
    for (size_t k = 0; k < count; ++k) ring[k] = first + k;
    if (count == 3 || count > kEarClippingCornerLimit) return Fan(ring, out);

    std::vector<D3DXVECTOR3> corners(count);
    for (size_t k = 0; k < count; ++k) {
        // An unreadable corner drops its triangles later whatever their shape.
        if (!ReadPosition(positions, first + k, corners[k])) return Fan(ring, out);
    }
    // Newell normal, then drop its largest axis to project.
    double nx = 0, ny = 0, nz = 0;
    for (size_t k = 0; k < count; ++k) {
        const D3DXVECTOR3& a = corners[k];
        const D3DXVECTOR3& b = corners[(k + 1) % count];
        nx += (double(a.y) - b.y) * (double(a.z) + b.z);
        ny += (double(a.z) - b.z) * (double(a.x) + b.x);
        nz += (double(a.x) - b.x) * (double(a.y) + b.y);
    }
    const double ax = std::fabs(nx), ay = std::fabs(ny), az = std::fabs(nz);
    if (ax + ay + az == 0.0 || !std::isfinite(ax + ay + az)) return Fan(ring, out);
    std::vector<Point2> points(count);
    for (size_t k = 0; k < count; ++k) {
        const D3DXVECTOR3& v = corners[k];
        if (az >= ax && az >= ay) points[k] = {v.x, v.y};
        else if (ay >= ax) points[k] = {v.z, v.x};
        else points[k] = {v.y, v.z};
    }
    double area = 0.0;
    for (size_t k = 0; k < count; ++k) {
        const Point2& a = points[k];
        const Point2& b = points[(k + 1) % count];
        area += a.x * b.y - b.x * a.y;
    }
    if (area == 0.0) return Fan(ring, out);
    const double sign = area > 0.0 ? 1.0 : -1.0;

    // Convex: no corner turns against the polygon's orientation and the turns add up to one round.
    bool convex = true;
    double turning = 0.0;
    for (size_t k = 0; k < count && convex; ++k) {
        const Point2& a = points[(k + count - 1) % count];
        const Point2& b = points[k];
        const Point2& c = points[(k + 1) % count];
        const double cross = Cross(a, b, c);
        if (cross * sign < 0.0) convex = false;
        const double dot = (b.x - a.x) * (c.x - b.x) + (b.y - a.y) * (c.y - b.y);
        turning += std::atan2(cross, dot);
    }
    if (convex && std::fabs(turning) < 3.0 * std::numbers::pi) return Fan(ring, out);
    ClipEars(std::move(ring), points, first, sign, out);
}

// The group's triangles as corner triples. Corners beyond the POSITION index list are not taken.
std::vector<CornerTriple> GroupTriangles(const FCDGeometryPolygons* polygons) {
    std::vector<CornerTriple> triangles;
    const FCDGeometryPolygonsInput* positions = polygons->FindInput(FUDaeGeometryInput::POSITION);
    if (positions == nullptr) return triangles;
    const size_t available = positions->GetIndexCount();
    const size_t faceCount = polygons->GetFaceVertexCountCount();
    const uint32_t* counts = polygons->GetFaceVertexCounts();
    const auto kind = polygons->GetPrimitiveType();

    if (faceCount == 0) {
        if (kind != FCDGeometryPolygons::POLYGONS) return triangles;
        // Without face counts the corners are plain triangles.
        for (size_t p = 0; p + 3 <= available; p += 3) triangles.push_back({{p, p + 1, p + 2}});
        return triangles;
    }
    size_t first = 0;
    for (size_t f = 0; f < faceCount; ++f) {
        const size_t count = counts[f];
        if (count > available - first) break;
        if (count >= 3) {
            if (kind == FCDGeometryPolygons::POLYGONS) {
                TriangulatePolygon(positions, first, count, triangles);
            } else if (kind == FCDGeometryPolygons::TRIANGLE_FANS) {
                for (size_t t = 0; t + 2 < count; ++t) triangles.push_back({{first, first + t + 1, first + t + 2}});
            } else if (kind == FCDGeometryPolygons::TRIANGLE_STRIPS) {
                // Every second triangle of a strip is wound the other way round: swap two corners.
                for (size_t t = 0; t + 2 < count; ++t) {
                    const size_t p = first + t;
                    if (t % 2 == 0) triangles.push_back({{p, p + 1, p + 2}});
                    else triangles.push_back({{p + 1, p, p + 2}});
                }
            }
        }
        first += count;
    }
    return triangles;
}

bool YieldsTriangles(const FCDGeometryPolygons* polygons) {
    switch (polygons->GetPrimitiveType()) {
    case FCDGeometryPolygons::POLYGONS:
    case FCDGeometryPolygons::TRIANGLE_FANS:
    case FCDGeometryPolygons::TRIANGLE_STRIPS:
        return true;
    default:
        return false;
    }
}

struct GroupInputs {
    const FCDGeometryPolygonsInput* position = nullptr;
    const FCDGeometryPolygonsInput* normal = nullptr;
    std::vector<FCDGeometryPolygonsInput*> texCoords;
};

// One corner in host conventions; false when any of its inputs cannot be read.
bool ReadCorner(const ColladaSceneReader& reader, const GroupInputs& inputs, size_t p, ImportedVertex& vertex,
                uint32_t& positionIndex) {
    float value[3];
    if (!IndexAt(inputs.position, p, positionIndex) ||
        !ReadElement(inputs.position->GetSource(), positionIndex, 3, value)) {
        return false;
    }
    vertex.position = reader.ConvertVector({value[0], value[1], value[2]});

    vertex.normal = {0, 0, 0};
    if (inputs.normal != nullptr) {
        uint32_t index = 0;
        if (!IndexAt(inputs.normal, p, index) || !ReadElement(inputs.normal->GetSource(), index, 3, value)) {
            return false;
        }
        if (std::fabs(value[0]) + std::fabs(value[1]) + std::fabs(value[2]) > 0.0f) {
            const D3DXVECTOR3 converted = reader.ConvertVector({value[0], value[1], value[2]});
            D3DXVec3Normalize(&vertex.normal, &converted);
        }
    }

    for (int j = 0; j < kTexCoordSets; ++j) vertex.texCoords[j] = TexCoord{};
    const size_t sets = std::min<size_t>(kTexCoordSets, inputs.texCoords.size());
    for (size_t j = 0; j < sets; ++j) {
        uint32_t index = 0;
        if (!IndexAt(inputs.texCoords[j], p, index) ||
            !ReadElement(inputs.texCoords[j]->GetSource(), index, 2, value)) {
            return false;
        }
        vertex.texCoords[j] = {value[0], 1.0f - value[1]};
    }
    return true;
}

}  // namespace

void ReadInstanceGeometry(ColladaSceneReader& reader, const FCDEntityInstance* instance, ImportedObject& object,
                          bool mirrored) {
    const auto* geometryInstance = dynamic_cast<const FCDGeometryInstance*>(instance);
    if (geometryInstance == nullptr) return;

    const FCDControllerInstance* controllerInstance = nullptr;
    const FCDSkinController* skin = nullptr;
    const FCDGeometryMesh* mesh = nullptr;
    if (instance->GetEntityType() == FCDEntity::CONTROLLER) {
        controllerInstance = dynamic_cast<const FCDControllerInstance*>(instance);
        if (controllerInstance == nullptr) return;
        const auto* controller = dynamic_cast<const FCDController*>(instance->GetEntity());
        if (controller != nullptr && controller->IsSkin()) skin = controller->GetSkinController();
    } else {
        const auto* geometry = dynamic_cast<const FCDGeometry*>(instance->GetEntity());
        if (geometry == nullptr || !geometry->IsMesh()) return;
        mesh = geometry->GetMesh();
    }

    // Groups first, so that the lists are sized once from the triangulated counts.
    std::vector<UsedGroup> groups;
    size_t triangleTotal = 0;
    const size_t bindings = geometryInstance->GetMaterialInstanceCount();
    for (size_t i = 0; i < bindings; ++i) {
        const FCDGeometryPolygons* polygons = nullptr;
        if (controllerInstance != nullptr) {
            const FCDMaterialInstance* binding = geometryInstance->GetMaterialInstance(i);
            polygons = binding != nullptr ? binding->GetGeometryTarget() : nullptr;
        } else {
            polygons = mesh->GetPolygons(i);
        }
        if (polygons == nullptr || !YieldsTriangles(polygons)) continue;
        UsedGroup group;
        group.polygons = polygons;
        group.binding = i;
        group.triangles = GroupTriangles(polygons);
        triangleTotal += group.triangles.size();
        groups.push_back(std::move(group));
    }
    if (groups.empty()) return;

    // This instance goes after whatever earlier instances of the node wrote.
    size_t vertexWrite = object.vertices.size();
    size_t triangleWrite = object.triangles.size();
    object.vertices.resize(vertexWrite + 3 * triangleTotal);
    object.triangles.resize(triangleWrite + triangleTotal);

    for (const UsedGroup& group : groups) {
        const FCDMaterialInstance* binding = geometryInstance->GetMaterialInstance(group.binding);
        MaterialSubset subset;
        reader.ExtractMaterial(binding, subset, group.polygons->GetMaterialSemantic());
        subset.name = object.name + " -> " + subset.name;
        object.materialSubsets.push_back(std::move(subset));
        const auto subsetIndex = static_cast<int32_t>(object.materialSubsets.size() - 1);

        GroupInputs inputs;
        inputs.position = group.polygons->FindInput(FUDaeGeometryInput::POSITION);
        inputs.normal = group.polygons->FindInput(FUDaeGeometryInput::NORMAL);
        group.polygons->FindInputs(FUDaeGeometryInput::TEXCOORD, inputs.texCoords);

        int32_t boneOffset = 0;
        const bool skinned = controllerInstance != nullptr && skin != nullptr &&
                             reader.ExtractSkin(controllerInstance, object, boneOffset);

        for (const CornerTriple& corners : group.triangles) {
            ImportedVertex vertex[3];
            uint32_t positionIndex[3] = {0, 0, 0};
            bool whole = true;
            for (int k = 0; k < 3 && whole; ++k) {
                whole = ReadCorner(reader, inputs, corners.p[k], vertex[k], positionIndex[k]);
            }
            if (!whole) continue;

            const auto b = static_cast<uint32_t>(vertexWrite);
            for (int k = 0; k < 3; ++k) object.vertices[vertexWrite + k] = vertex[k];
            if (skinned) {
                // Weights stay parallel to the vertices even after unskinned instances or groups.
                object.skinWeights.resize(vertexWrite);
                for (int k = 0; k < 3; ++k) {
                    SkinWeight weight;
                    SkinWeightOf(skin, positionIndex[k], boneOffset, weight);
                    object.skinWeights.push_back(weight);
                }
            }
            ImportedTriangle& triangle = object.triangles[triangleWrite];
            triangle.indices[0] = b;
            triangle.indices[1] = mirrored ? b + 1 : b + 2;
            triangle.indices[2] = mirrored ? b + 2 : b + 1;
            triangle.subset = subsetIndex;
            vertexWrite += 3;
            triangleWrite += 1;
        }
    }
    // Dropped triangles leave no default entries behind.
    object.vertices.resize(vertexWrite);
    object.triangles.resize(triangleWrite);
    // An unskinned instance after a skinned one still gets (empty) weights, one per vertex.
    if (!object.skinWeights.empty()) object.skinWeights.resize(vertexWrite);
}

void TransformObject(ImportedObject& object, const D3DXMATRIX& matrix) {
    D3DXMATRIX normalMatrix = D3DXMATRIX::Identity();
    for (int row = 0; row < 3; ++row) {
        D3DXVECTOR3 axis{matrix.m[row][0], matrix.m[row][1], matrix.m[row][2]};
        if (axis.x != 0.0f || axis.y != 0.0f || axis.z != 0.0f) D3DXVec3Normalize(&axis, &axis);
        normalMatrix.m[row][0] = axis.x;
        normalMatrix.m[row][1] = axis.y;
        normalMatrix.m[row][2] = axis.z;
        normalMatrix.m[row][3] = 0.0f;
    }
    for (ImportedVertex& vertex : object.vertices) {
        D3DXVECTOR4 out;
        D3DXVec3Transform(&out, &vertex.position, &matrix);
        vertex.position = {out.x, out.y, out.z};
        D3DXVec3Transform(&out, &vertex.normal, &normalMatrix);
        vertex.normal = {out.x, out.y, out.z};
    }
    for (ImportedObject& child : object.children) TransformObject(child, matrix);
}

void MergeObject(ImportedObject& target, const ImportedObject& source) {
    const auto vertexBase = static_cast<uint32_t>(target.vertices.size());
    if (target.name.empty()) target.name = source.name;
    target.vertices.insert(target.vertices.end(), source.vertices.begin(), source.vertices.end());

    // Triangles are regrouped by subset, in the source's subset order.
    for (size_t s = 0; s < source.materialSubsets.size(); ++s) {
        target.materialSubsets.push_back(source.materialSubsets[s]);
        const auto newSubset = static_cast<int32_t>(target.materialSubsets.size() - 1);
        for (const ImportedTriangle& triangle : source.triangles) {
            if (triangle.subset != static_cast<int32_t>(s)) continue;
            ImportedTriangle copy = triangle;
            for (uint32_t& index : copy.indices) index += vertexBase;
            copy.subset = newSubset;
            target.triangles.push_back(copy);
        }
    }

    const auto boneBase = static_cast<int32_t>(target.bones.size());
    for (const ImportedBone& bone : source.bones) {
        ImportedBone copy = bone;
        if (copy.parentIndex != -1) copy.parentIndex += boneBase;
        target.bones.push_back(std::move(copy));
    }
    if (!source.skinWeights.empty()) {
        // Keep the source's weights beside the source's vertices.
        target.skinWeights.resize(vertexBase);
        for (const SkinWeight& weight : source.skinWeights) {
            SkinWeight copy = weight;
            for (int32_t& bone : copy.boneIndices) bone += boneBase;
            target.skinWeights.push_back(copy);
        }
    }
}
