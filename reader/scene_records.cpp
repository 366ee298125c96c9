#include "reader/scene_records.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Texture coordinates and material scalars count as equal within this tolerance.
constexpr float kTolerance = 0.0001f;

bool Near(float a, float b) { return std::fabs(a - b) < kTolerance; }

bool SameVector(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

bool SameColor(const Color4& a, const Color4& b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

}  // namespace

bool MatricesBitwiseEqual(const D3DXMATRIX& a, const D3DXMATRIX& b) { return std::memcmp(a.m, b.m, sizeof(a.m)) == 0; }

bool ImportedVertex::operator==(const ImportedVertex& other) const {
    if (!SameVector(position, other.position) || !SameVector(normal, other.normal)) return false;
    for (int i = 0; i < kTexCoordSets; ++i) {
        if (!Near(texCoords[i].u, other.texCoords[i].u) || !Near(texCoords[i].v, other.texCoords[i].v)) return false;
    }
    return true;
}

bool ImportedTriangle::operator==(const ImportedTriangle& other) const {
    return indices[0] == other.indices[0] && indices[1] == other.indices[1] && indices[2] == other.indices[2] &&
           subset == other.subset;
}

bool TextureStage::operator==(const TextureStage& other) const {
    return file == other.file && alphaFile == other.alphaFile && isBumpMap == other.isBumpMap &&
           bumpFactor == other.bumpFactor && colorOp == other.colorOp && colorArg1 == other.colorArg1 &&
           colorArg2 == other.colorArg2 && alphaOp == other.alphaOp && alphaArg1 == other.alphaArg1 &&
           alphaArg2 == other.alphaArg2 && texCoordIndex == other.texCoordIndex;
}

bool MaterialSubset::operator==(const MaterialSubset& other) const {
    return SameColor(diffuse, other.diffuse) && SameColor(emissive, other.emissive) &&
           SameColor(specular, other.specular) && Near(power, other.power) && Near(opacity, other.opacity) &&
           Near(textureFactor, other.textureFactor) && stages == other.stages && alphaBlend == other.alphaBlend &&
           sourceBlend == other.sourceBlend && destBlend == other.destBlend && renderFlag1 == other.renderFlag1 &&
           renderFlag2 == other.renderFlag2 && renderFlag3 == other.renderFlag3 && renderValue == other.renderValue;
}

bool KeyFrame::operator==(const KeyFrame& other) const {
    return time == other.time && rotation.x == other.rotation.x && rotation.y == other.rotation.y &&
           rotation.z == other.rotation.z && rotation.w == other.rotation.w &&
           SameVector(translation, other.translation) && SameVector(scale, other.scale);
}

bool ImportedBone::operator==(const ImportedBone& other) const {
    return name == other.name && MatricesBitwiseEqual(localMatrix, other.localMatrix) &&
           MatricesBitwiseEqual(inverseBindMatrix, other.inverseBindMatrix) && keyFrames == other.keyFrames;
}

bool SkinWeight::operator==(const SkinWeight& other) const {
    for (int i = 0; i < 4; ++i) {
        if (boneIndices[i] != other.boneIndices[i] || weights[i] != other.weights[i]) return false;
    }
    return true;
}

namespace {

// The triangles as drawn, corner by corner: the same whether corners share records or not.
bool SameTriangles(const ImportedObject& a, const ImportedObject& b) {
    if (a.triangles.size() != b.triangles.size() || a.mirrored != b.mirrored ||
        a.skinWeights.empty() != b.skinWeights.empty()) {
        return false;
    }
    for (size_t t = 0; t < a.triangles.size(); ++t) {
        const ImportedTriangle& ta = a.triangles[t];
        const ImportedTriangle& tb = b.triangles[t];
        if (ta.subset != tb.subset) return false;
        for (int k = 0; k < 3; ++k) {
            const uint32_t ia = ta.indices[k], ib = tb.indices[k];
            const bool inA = ia < a.vertices.size(), inB = ib < b.vertices.size();
            if (inA != inB) return false;
            if (!inA) continue;
            if (!(a.vertices[ia] == b.vertices[ib])) return false;
            const bool weightA = ia < a.skinWeights.size(), weightB = ib < b.skinWeights.size();
            if (weightA != weightB || (weightA && !(a.skinWeights[ia] == b.skinWeights[ib]))) return false;
        }
    }
    return true;
}

}  // namespace

bool ImportedObject::SameContent(const ImportedObject& other) const {
    return MatricesBitwiseEqual(bindShapeMatrix, other.bindShapeMatrix) && SameTriangles(*this, other) &&
           materialSubsets == other.materialSubsets && keyFrames == other.keyFrames && bones == other.bones;
}

// Trees of any depth, without recursion and without allocating (a destructor must not throw, and may run
// when memory has run out): one leaf at a time goes from the end of the last branch. The way down is kept
// in a fixed ring of the nearest ancestors; past its reach it is walked again from the top, which costs
// time only on trees deeper than the ring.
ImportedObject::~ImportedObject() {
    constexpr size_t kRemembered = 512;
    ImportedObject* path[kRemembered];
    size_t next = 0;   // ring position of the next ancestor kept
    size_t count = 0;  // ancestors kept, the deepest last
    auto deeper = [&](ImportedObject* node) {
        path[next] = node;
        next = (next + 1) % kRemembered;
        count = std::min(count + 1, kRemembered);
    };
    while (!children.empty()) {
        if (count == 0) deeper(this);
        ImportedObject* node = path[(next + kRemembered - 1) % kRemembered];
        if (node->children.empty()) {
            // A leaf now: its parent, one up, takes it away.
            next = (next + kRemembered - 1) % kRemembered;
            --count;
        } else if (node->children.back().children.empty()) {
            node->children.pop_back();
        } else {
            deeper(&node->children.back());
        }
    }
}
