// A surface per used material subset, with its geometry as vertex data, a skinned mesh or mesh instances.
// The geometry builders rely on the welded layout: each subset owns one contiguous run of vertices.
// Records from elsewhere are still checked, so that a broken layout loses triangles, never reads past a list.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "builder/host_scene_builder.h"
#include "util/file_path.h"
#include "util/large_buffers.h"

namespace {

constexpr int kTrianglePrimitive = 4;

// The triangles and vertices of one material subset of a welded object.
struct SubsetRange {
    size_t firstTriangle = 0;
    size_t lastTriangle = 0;
    size_t firstVertex = 0;
    size_t lastVertex = 0;

    size_t VertexCount() const { return lastVertex - firstVertex + 1; }
    // A triangle of the subset whose corners all lie in the run; any other is left out.
    bool Holds(const ImportedTriangle& t, int subset) const {
        if (t.subset != subset) return false;
        for (uint32_t index : t.indices) {
            if (index < firstVertex || index > lastVertex) return false;
        }
        return true;
    }
};

// False when no triangle uses the subset or the run it names lies outside the vertex list.
bool FindSubsetRange(const ImportedObject& object, int subset, SubsetRange& range) {
    const auto& triangles = object.triangles;
    bool found = false;
    for (size_t i = 0; i < triangles.size(); ++i) {
        if (triangles[i].subset != subset) continue;
        if (!found) range.firstTriangle = i;
        range.lastTriangle = i;
        found = true;
    }
    if (!found || object.vertices.empty()) return false;

    range.firstVertex = triangles[range.firstTriangle].indices[0];
    const size_t lastIndex = object.vertices.size() - 1;
    if (range.lastTriangle + 1 == triangles.size()) {
        range.lastVertex = lastIndex;
    } else {
        const size_t nextFirst = triangles[range.lastTriangle + 1].indices[0];
        if (nextFirst == 0) return false;
        range.lastVertex = std::min(nextFirst - 1, lastIndex);
    }
    return range.firstVertex <= range.lastVertex;
}

uint32_t PackBlendIndices(const int32_t (&boneIndices)[4]) {
    uint32_t packed = 0;
    for (int k = 0; k < 4; ++k) packed |= (static_cast<uint32_t>(boneIndices[k]) & 0xFFu) << (8 * k);
    return packed;
}

// The identity with +0.0 entries: a texture matrix holding -0.0 anywhere is not this one.
bool IsExactIdentity(const D3DXMATRIX& m) {
    D3DXMATRIX identity{};
    for (int i = 0; i < 4; ++i) identity.m[i][i] = 1.0f;
    return std::memcmp(&m, &identity, sizeof m) == 0;
}

bool ImagePresent(const std::string& file) {
    if (file.empty()) return false;
    return IsBuiltInImageName(file) || FileExists(file);
}

}  // namespace

Orb_Channel* HostSceneBuilder::BuildSurface(std::string name, const ImportedObject& object, int subset) {
    if (subset < 0 || static_cast<size_t>(subset) >= object.materialSubsets.size()) return nullptr;
    const MaterialSubset& m = object.materialSubsets[subset];

    auto* surface = CreateTypedChannel<SurfaceChannel>(*this, ChannelGuids::Surface, 0);
    if (surface == nullptr) return nullptr;
    surface->SetChannelName(name.c_str());
    surface->SetAlphaBlend(m.alphaBlend);
    surface->SetSourceBlend(m.sourceBlend);
    surface->SetDestBlend(m.destBlend);
    surface->SetRenderFlag1(m.renderFlag1);
    surface->SetRenderFlag2(m.renderFlag2);
    surface->SetRenderFlag3(m.renderFlag3);
    surface->SetRenderValue(m.renderValue);

    const int stageCount = static_cast<int>(std::min<size_t>(m.stages.size(), kTextureStages));
    for (int k = 0; k < stageCount; ++k) {
        const TextureStage& t = m.stages[k];
        if (ImagePresent(t.file)) {
            const FilePath path(t.file);
            std::string fileName = FileNameOf(path.path);
            Orb_Channel* texture = BuildTexture(fileName, t.file, t.alphaFile, t.isBumpMap, t.bumpFactor);
            surface->SetChild(texture, k, ChannelSlots::Surface::Textures);
            surface->SetTexCoordIndex(t.texCoordIndex, k);
        }
        surface->SetColorArg1(t.colorArg1, k);
        surface->SetColorArg2(t.colorArg2, k);
        surface->SetColorOp(t.colorOp, k);
        surface->SetAlphaArg1(t.alphaArg1, k);
        surface->SetAlphaArg2(t.alphaArg2, k);
        surface->SetAlphaOp(t.alphaOp, k);
    }

    // An object whose own weights do not cover its vertices (skin found only below it) stays plain geometry.
    const bool skinned =
        importType_ != MergedWorld && HasSkin(object) && object.skinWeights.size() >= object.vertices.size();
    if (skinned) {
        surface->SetChild(BuildSkinnedMesh("Skin", object, subset), 0, ChannelSlots::Surface::Mesh);
    } else {
        Orb_Channel* vertexData = BuildVertexData("Vertex Data", object, subset);
        Orb_Channel* instances = nullptr;
        if (object.placements.size() > 1) instances = BuildMeshInstances(name, object);
        if (auto* meshInstances = dynamic_cast<MeshInstancesChannel*>(instances)) {
            meshInstances->SetChild(vertexData, 0, ChannelSlots::MeshInstances::VertexData);
            meshInstances->Update();
            surface->SetChild(meshInstances, 0, ChannelSlots::Surface::Mesh);
        } else {
            surface->SetChild(vertexData, 0, ChannelSlots::Surface::Mesh);
        }
    }

    surface->SetChild(BuildMaterial("Material", m), 0, ChannelSlots::Surface::Material);
    return surface;
}

Orb_Channel* HostSceneBuilder::BuildVertexData(std::string name, const ImportedObject& object, int subset) {
    SubsetRange range;
    if (!FindSubsetRange(object, subset, range)) return nullptr;

    auto* data = CreateTypedChannel<VertexDataChannel>(*this, ChannelGuids::VertexData, 0);
    if (data == nullptr) return nullptr;
    data->SetChannelName(name.c_str());
    data->SetPrimitiveType(kTrianglePrimitive);

    const int n = static_cast<int>(range.VertexCount());
    data->SetVertexCount(n);
    for (int i = 0; i < n; ++i) {
        const ImportedVertex& p = object.vertices[range.firstVertex + i];
        data->SetPosition(p.position.x, p.position.y, p.position.z, i);
        data->SetNormal(p.normal.x, p.normal.y, p.normal.z, i);
        for (int set = 0; set < kTexCoordSets; ++set) {
            data->SetTexCoord(set, p.texCoords[set].u, p.texCoords[set].v, i);
        }
    }

    if (&object == releasing_) {
        // The host holds the run now, and no later subset's run reaches back into it: the object's
        // vertices (which the import drops once the object is built) are never read there again.
        auto& vertices = releasing_->vertices;
        large_buffers::DiscardPages(&vertices[range.firstVertex], range.VertexCount() * sizeof(ImportedVertex),
                                    large_buffers::DiscardPage(vertices.capacity() * sizeof(ImportedVertex)));
    }

    int kept = 0;
    for (size_t j = range.firstTriangle; j <= range.lastTriangle; ++j) {
        if (range.Holds(object.triangles[j], subset)) ++kept;
    }
    data->SetIndexCount(3 * kept);
    int position = 0;
    for (size_t j = range.firstTriangle; j <= range.lastTriangle; ++j) {
        const ImportedTriangle& t = object.triangles[j];
        if (!range.Holds(t, subset)) continue;
        for (uint32_t index : t.indices) {
            data->SetIndex(static_cast<int>(index - range.firstVertex), position++);
        }
    }
    data->Commit();

    const std::vector<TextureStage>& stages = object.materialSubsets[subset].stages;
    for (int stage = 0; stage < 2 && static_cast<size_t>(stage) < stages.size(); ++stage) {
        if (IsExactIdentity(stages[stage].textureMatrix)) continue;
        data->SetChild(BuildTextureMatrix("Texture matrix", stages[stage].textureMatrix), 0,
                       ChannelSlots::VertexData::FirstTextureMatrix + stage);
    }
    return data;
}

bool HostSceneBuilder::VertexRunsInOrder(const ImportedObject& object) const {
    size_t next = 0;
    for (size_t subset = 0; subset < object.materialSubsets.size(); ++subset) {
        SubsetRange range;
        if (!FindSubsetRange(object, static_cast<int>(subset), range)) continue;
        if (range.firstVertex < next) return false;
        next = range.lastVertex + 1;
    }
    return true;
}

Orb_Channel* HostSceneBuilder::BuildSkinnedMesh(std::string name, const ImportedObject& object, int subset) {
    SubsetRange range;
    if (!FindSubsetRange(object, subset, range)) return nullptr;
    // Without a weight for every vertex of the run there is nothing sound to blend.
    if (object.skinWeights.size() <= range.lastVertex) return nullptr;

    auto* mesh = CreateTypedChannel<SkinnedMeshChannel>(*this, ChannelGuids::SkinnedMesh, 0);
    if (mesh == nullptr) return nullptr;
    mesh->SetChannelName(name.c_str());

    if (Orb_Channel* vertexData = BuildVertexData("Vertex Data", object, subset))
        mesh->SetChild(vertexData, 0, ChannelSlots::SkinnedMesh::VertexData);

    auto* animation = CreateTypedChannel<AnimationChannel>(*this, ChannelGuids::Animation, 0);
    if (animation == nullptr) return nullptr;
    mesh->SetChild(animation, 0, ChannelSlots::SkinnedMesh::BoneTracks);

    for (size_t i = 0; i < object.bones.size(); ++i) {
        const ImportedBone& bone = object.bones[i];
        const int boneNumber = static_cast<int>(i);
        std::vector<TrackKey> keys;
        keys.reserve(bone.keyFrames.size());
        for (const KeyFrame& k : bone.keyFrames) keys.push_back(TrackKeyFromKeyFrame(k));
        animation->SetTrackName(boneNumber, bone.name.c_str());
        animation->SetTrackKeys(keys.data(), static_cast<int>(keys.size()), bone.name.c_str(), 0);
        animation->SetTrackOption(0);

        D3DXMATRIX offset;
        D3DXMatrixMultiply(&offset, &object.bindShapeMatrix, &bone.inverseBindMatrix);
        mesh->AddBone(bone.parentIndex, boneNumber, bone.name.c_str(), bone.localMatrix);
        mesh->SetBoneOffset(boneNumber, offset, bone.name.c_str());
    }

    mesh->EndBones();
    mesh->SetPrimitiveType(kTrianglePrimitive);
    const int n = static_cast<int>(range.VertexCount());
    mesh->SetVertexCount(n);
    for (int j = 0; j < n; ++j) {
        const SkinWeight& w = object.skinWeights[range.firstVertex + j];
        mesh->SetBlend(w.weights[0], w.weights[1], w.weights[2], PackBlendIndices(w.boneIndices), j);
    }
    mesh->SetInfluenceCount(4);
    mesh->SetSkinMatrix(D3DXMATRIX::Identity());
    mesh->Build();
    return mesh;
}

Orb_Channel* HostSceneBuilder::BuildMeshInstances(std::string name, const ImportedObject& object) {
    auto* instances = CreateTypedChannel<MeshInstancesChannel>(*this, ChannelGuids::MeshInstances, 0);
    if (instances == nullptr) return nullptr;
    instances->SetChannelName(name.c_str());

    // One record reused for every placement: the host copies what it keeps.
    InstanceTransform transform{};
    for (const D3DXMATRIX& placement : object.placements) {
        std::memcpy(transform.matrix, &placement, sizeof transform.matrix);
        transform.reserved = 0;
        for (int row = 0; row < 3; ++row) {
            const float* r = placement.m[row];
            transform.rowLengths[row] = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
        }
        instances->AddInstance(&transform, 1);
    }
    return instances;
}
