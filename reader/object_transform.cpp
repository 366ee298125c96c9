// Whole objects in the merged layout: vertices carried by a placement (normals with it), and one
// object's triangles, vertices, bones and weights appended to another's.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "reader/reading_context.h"

namespace {

// Whether the upper 3 x 3 of the matrix turns and scales alike along every axis (mirrors included): its
// rows are orthogonal and of one length, up to single-precision rounding.
bool TurnsAndScalesUniformly(const D3DXMATRIX& m) {
    const D3DXVECTOR3 row[3] = {
        {m.m[0][0], m.m[0][1], m.m[0][2]}, {m.m[1][0], m.m[1][1], m.m[1][2]}, {m.m[2][0], m.m[2][1], m.m[2][2]}};
    auto dot = [](const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
    const float length[3] = {std::sqrt(dot(row[0], row[0])), std::sqrt(dot(row[1], row[1])),
                             std::sqrt(dot(row[2], row[2]))};
    const float longest = std::max({length[0], length[1], length[2]});
    if (!(longest > 0.0f) || !std::isfinite(longest)) return true;
    constexpr float kTolerance = 1e-5f;
    for (int a = 0; a < 3; ++a) {
        if (std::fabs(length[a] - longest) > kTolerance * longest) return false;
        const D3DXVECTOR3& next = row[(a + 1) % 3];
        if (std::fabs(dot(row[a], next)) > kTolerance * longest * longest) return false;
    }
    return true;
}

// The matrix that carries normals with the placement: its normalised rows where it turns and scales
// alike along every axis; otherwise the inverse transpose of its upper 3 x 3, which keeps normals
// upright on stretched and sheared surfaces (its results are normalised after). The fourth row and
// column are those of the identity.
D3DXMATRIX NormalMatrixOf(const D3DXMATRIX& matrix, bool& renormalise) {
    D3DXMATRIX normalMatrix = D3DXMATRIX::Identity();
    renormalise = !TurnsAndScalesUniformly(matrix);
    if (renormalise) {
        const float(&m)[4][4] = matrix.m;
        // Cofactors of the upper 3 x 3: the inverse transpose up to the determinant's factor, which
        // the normalisation removes (its sign kept, so that mirrors turn normals round too).
        const float c[3][3] = {
            {m[1][1] * m[2][2] - m[1][2] * m[2][1], m[1][2] * m[2][0] - m[1][0] * m[2][2],
             m[1][0] * m[2][1] - m[1][1] * m[2][0]},
            {m[0][2] * m[2][1] - m[0][1] * m[2][2], m[0][0] * m[2][2] - m[0][2] * m[2][0],
             m[0][1] * m[2][0] - m[0][0] * m[2][1]},
            {m[0][1] * m[1][2] - m[0][2] * m[1][1], m[0][2] * m[1][0] - m[0][0] * m[1][2],
             m[0][0] * m[1][1] - m[0][1] * m[1][0]},
        };
        const float determinant = m[0][0] * c[0][0] + m[0][1] * c[0][1] + m[0][2] * c[0][2];
        const float sign = determinant < 0.0f ? -1.0f : 1.0f;
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 3; ++column) normalMatrix.m[row][column] = sign * c[row][column];
        }
        return normalMatrix;
    }
    for (int row = 0; row < 3; ++row) {
        D3DXVECTOR3 axis{matrix.m[row][0], matrix.m[row][1], matrix.m[row][2]};
        if (axis.x != 0.0f || axis.y != 0.0f || axis.z != 0.0f) D3DXVec3Normalize(&axis, &axis);
        normalMatrix.m[row][0] = axis.x;
        normalMatrix.m[row][1] = axis.y;
        normalMatrix.m[row][2] = axis.z;
        normalMatrix.m[row][3] = 0.0f;
    }
    return normalMatrix;
}

}  // namespace

void TransformVertices(ImportedObject& object, size_t begin, size_t end, const D3DXMATRIX& matrix) {
    bool renormalise = false;
    const D3DXMATRIX normalMatrix = NormalMatrixOf(matrix, renormalise);
    end = std::min(end, object.vertices.size());
    for (size_t i = begin; i < end; ++i) {
        ImportedVertex& vertex = object.vertices[i];
        D3DXVECTOR4 out;
        D3DXVec3Transform(&out, &vertex.position, &matrix);
        vertex.position = {out.x, out.y, out.z};
        D3DXVec3Transform(&out, &vertex.normal, &normalMatrix);
        vertex.normal = {out.x, out.y, out.z};
        if (renormalise && (out.x != 0.0f || out.y != 0.0f || out.z != 0.0f)) {
            D3DXVec3Normalize(&vertex.normal, &vertex.normal);
        }
    }
}

void PoseSkinnedVertices(ImportedObject& object, size_t begin, size_t end, const D3DXMATRIX& placement) {
    end = std::min(end, object.vertices.size());
    if (begin >= end) return;
    // Each bone's offset followed by its world: the bone chain's local matrices, then the placement.
    const size_t boneCount = object.bones.size();
    std::vector<D3DXMATRIX> skinning(boneCount);
    for (size_t b = 0; b < boneCount; ++b) {
        D3DXMATRIX world = object.bones[b].localMatrix;
        size_t steps = 0;
        for (int32_t up = object.bones[b].parentIndex;
             up >= 0 && static_cast<size_t>(up) < boneCount && steps < boneCount;
             up = object.bones[static_cast<size_t>(up)].parentIndex, ++steps) {
            D3DXMatrixMultiply(&world, &world, &object.bones[static_cast<size_t>(up)].localMatrix);
        }
        D3DXMatrixMultiply(&world, &world, &placement);
        D3DXMatrixMultiply(&skinning[b], &object.bindShapeMatrix, &object.bones[b].inverseBindMatrix);
        D3DXMatrixMultiply(&skinning[b], &skinning[b], &world);
    }
    for (size_t i = begin; i < end; ++i) {
        // The weights' share of each bone's matrix; weights that do not add up to one are scaled so that they do.
        D3DXMATRIX blended;  // zero, as the type starts
        float total = 0.0f;
        if (i < object.skinWeights.size()) {
            const SkinWeight& weight = object.skinWeights[i];
            for (int k = 0; k < 4; ++k) {
                const int32_t bone = weight.boneIndices[k];
                const float share = weight.weights[k];
                if (!(share > 0.0f) || bone < 0 || static_cast<size_t>(bone) >= boneCount) continue;
                total += share;
                for (int r = 0; r < 4; ++r) {
                    for (int c = 0; c < 4; ++c) blended.m[r][c] += share * skinning[static_cast<size_t>(bone)].m[r][c];
                }
            }
        }
        // A vertex no joint moves stays where the bind shape puts it.
        if (!(total > 0.0f) || !std::isfinite(total)) {
            blended = object.bindShapeMatrix;
        } else if (total != 1.0f) {
            for (auto& row : blended.m) {
                for (float& value : row) value /= total;
            }
        }
        TransformVertices(object, i, i + 1, blended);
    }
}

void TransformObject(ImportedObject& object, const D3DXMATRIX& matrix) {
    TransformVertices(object, 0, object.vertices.size(), matrix);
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

    const int32_t boneBase = AppendBones(target, source);
    for (size_t i = 0; i < source.skinWeights.size(); ++i) {
        SkinWeight copy = source.skinWeights[i];
        for (int32_t& bone : copy.boneIndices) bone += boneBase;
        PlaceWeight(target.skinWeights, vertexBase + i, copy);
    }
}
