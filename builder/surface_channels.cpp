// A surface per used material subset, with its geometry as vertex data, a skinned mesh or mesh instances.
// The geometry builders take the subset's run from the welded layout. Runs and records from elsewhere are
// checked too, so that a broken layout loses triangles, never reads past a list.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "builder/host_scene_builder.h"
#include "util/file_path.h"

namespace {

// Turns one material subset of an imported object into a host surface channel with its texture
// stages, geometry and material. BuildSurface is the entry point: it chooses between skinned and
// plain geometry and attaches whatever the other builders return. Both geometry paths go through
// BuildVertexData, which copies the subset's vertices to the host and then calls verticesHeld,
// after which the caller may release the object's copy. Anything that reads the run's vertices
// must therefore come before that call, while triangles, weights and bones are still read after
// it.
constexpr int kTrianglePrimitive = 4;

// Whether the run lies inside the object's lists and holds triangles.
bool FitsLists(const ImportedObject& object, SubsetRun run) {
    // The counts are compared with what is left after the start, not as start plus count, so a
    // huge count cannot overflow past the test. With 10 triangles, a run starting at 8 with 3
    // triangles fails, since only 2 are left. The start is tested first, which keeps the
    // subtraction from wrapping.
    return run.triangleCount > 0 && run.vertexCount > 0 && run.firstTriangle <= object.triangles.size() &&
           run.triangleCount <= object.triangles.size() - run.firstTriangle &&
           run.firstVertex <= object.vertices.size() && run.vertexCount <= object.vertices.size() - run.firstVertex;
}

// A triangle of the subset whose corners all lie in the run; any other is left out.
bool Holds(SubsetRun run, const ImportedTriangle& t, int subset) {
    if (t.subset != subset) return false;
    // An index below the run wraps around to a large offset.
    for (uint32_t index : t.indices) {
        // One comparison covers both ends of the run. For a run of 50 vertices starting at 100,
        // index 149 gives offset 49 and passes, 150 gives 50 and fails, and 99 wraps and fails.
        if (size_t{index} - run.firstVertex >= run.vertexCount) return false;
    }
    return true;
}

// The first index lands in the lowest byte: 1, 2, 3, 4 pack to 0x04030201. The mask keeps a
// negative index from spilling its sign bits into its neighbours' bytes.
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

// A built-in image name counts as present without a look at the disk.
bool ImagePresent(const std::string& file) {
    if (file.empty()) return false;
    return IsBuiltInImageName(file) || FileExists(file);
}

}  // namespace

Orb_Channel* HostSceneBuilder::BuildSurface(std::string name, const ImportedObject& object, int subset, SubsetRun run,
                                            bool skinned, const std::function<void()>& verticesHeld) {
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

    // Stages past kTextureStages are ignored.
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
        // The combine settings are set even when the stage has no image, so they stay outside the
        // test above.
        surface->SetColorArg1(t.colorArg1, k);
        surface->SetColorArg2(t.colorArg2, k);
        surface->SetColorOp(t.colorOp, k);
        surface->SetAlphaArg1(t.alphaArg1, k);
        surface->SetAlphaArg2(t.alphaArg2, k);
        surface->SetAlphaOp(t.alphaOp, k);
    }

    // In a merged world even a skinned layout becomes plain vertex data.
    if (skinned && importType_ != MergedWorld) {
        surface->SetChild(BuildSkinnedMesh("Skin", object, subset, run, verticesHeld), 0, ChannelSlots::Surface::Mesh);
    } else {
        Orb_Channel* vertexData = BuildVertexData("Vertex Data", object, subset, run, verticesHeld);
        Orb_Channel* instances = nullptr;
        if (object.placements.size() > 1) instances = BuildMeshInstances(name, object);
        // The cast of a null pointer is null, so the else branch serves both an object with at
        // most one placement and a failed instances channel; the geometry then hangs directly on
        // the surface.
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

Orb_Channel* HostSceneBuilder::BuildVertexData(std::string name, const ImportedObject& object, int subset,
                                               SubsetRun run, const std::function<void()>& verticesHeld) {
    if (!FitsLists(object, run)) return nullptr;

    auto* data = CreateTypedChannel<VertexDataChannel>(*this, ChannelGuids::VertexData, 0);
    if (data == nullptr) return nullptr;
    data->SetChannelName(name.c_str());
    data->SetPrimitiveType(kTrianglePrimitive);

    const int n = static_cast<int>(run.vertexCount);
    data->SetVertexCount(n);
    for (int i = 0; i < n; ++i) {
        const ImportedVertex& p = object.vertices[run.firstVertex + i];
        data->SetPosition(p.position.x, p.position.y, p.position.z, i);
        data->SetNormal(p.normal.x, p.normal.y, p.normal.z, i);
        for (int set = 0; set < kTexCoordSets; ++set) {
            data->SetTexCoord(set, p.texCoords[set].u, p.texCoords[set].v, i);
        }
    }
    // The last read of the run's vertices is behind us. The index list below needs only the
    // triangles and the run's numbers, so the caller can free the vertices before that list takes
    // memory.
    if (verticesHeld) verticesHeld();

    const size_t lastTriangle = run.firstTriangle + run.triangleCount;
    // The index count is set before any index is written, so the triangles are counted first. Both
    // passes must use the same test: if 4 of 5 triangles hold, the count is 12 and positions 0 to
    // 11 are filled.
    int kept = 0;
    for (size_t j = run.firstTriangle; j < lastTriangle; ++j) {
        if (Holds(run, object.triangles[j], subset)) ++kept;
    }
    data->SetIndexCount(3 * kept);
    int position = 0;
    for (size_t j = run.firstTriangle; j < lastTriangle; ++j) {
        const ImportedTriangle& t = object.triangles[j];
        if (!Holds(run, t, subset)) continue;
        for (uint32_t index : t.indices) {
            // Indices become relative to the run, because the channel holds only this run's
            // vertices: with a run starting at 100, index 103 becomes 3. Holds has already ruled
            // out a negative result.
            data->SetIndex(static_cast<int>(index - run.firstVertex), position++);
        }
    }
    data->Commit();

    const std::vector<TextureStage>& stages = object.materialSubsets[subset].stages;
    // Only the first two stages can get a texture matrix, each in its own slot; an identity matrix
    // gets no child.
    for (int stage = 0; stage < 2 && static_cast<size_t>(stage) < stages.size(); ++stage) {
        if (IsExactIdentity(stages[stage].textureMatrix)) continue;
        data->SetChild(BuildTextureMatrix("Texture matrix", stages[stage].textureMatrix), 0,
                       ChannelSlots::VertexData::FirstTextureMatrix + stage);
    }
    return data;
}

Orb_Channel* HostSceneBuilder::BuildSkinnedMesh(std::string name, const ImportedObject& object, int subset,
                                                SubsetRun run, const std::function<void()>& verticesHeld) {
    if (!FitsLists(object, run)) return nullptr;
    // Without a weight for every vertex of the run there is nothing sound to blend.
    if (object.skinWeights.size() < run.firstVertex + run.vertexCount) return nullptr;

    auto* mesh = CreateTypedChannel<SkinnedMeshChannel>(*this, ChannelGuids::SkinnedMesh, 0);
    if (mesh == nullptr) return nullptr;
    mesh->SetChannelName(name.c_str());

    if (Orb_Channel* vertexData = BuildVertexData("Vertex Data", object, subset, run, verticesHeld))
        mesh->SetChild(vertexData, 0, ChannelSlots::SkinnedMesh::VertexData);

    auto* animation = CreateTypedChannel<AnimationChannel>(*this, ChannelGuids::Animation, 0);
    if (animation == nullptr) return nullptr;
    mesh->SetChild(animation, 0, ChannelSlots::SkinnedMesh::BoneTracks);

    for (size_t i = 0; i < object.bones.size(); ++i) {
        const ImportedBone& bone = object.bones[i];
        // A bone's place in the list numbers its track, its bone entry and its offset alike, so
        // the three must stay in step.
        const int boneNumber = static_cast<int>(i);
        std::vector<TrackKey> keys;
        keys.reserve(bone.keyFrames.size());
        for (const KeyFrame& k : bone.keyFrames) keys.push_back(TrackKeyFromKeyFrame(k));
        animation->SetTrackName(boneNumber, bone.name.c_str());
        animation->SetTrackKeys(keys.data(), static_cast<int>(keys.size()), bone.name.c_str(), 0);
        animation->SetTrackOption(0);

        D3DXMATRIX offset;
        // D3DX multiplies row vectors from the left, so a vertex goes through the bind shape
        // matrix first and the inverse bind matrix second. Swapping the operands changes the
        // result.
        D3DXMatrixMultiply(&offset, &object.bindShapeMatrix, &bone.inverseBindMatrix);
        mesh->AddBone(bone.parentIndex, boneNumber, bone.name.c_str(), bone.localMatrix);
        mesh->SetBoneOffset(boneNumber, offset, bone.name.c_str());
    }

    mesh->EndBones();
    mesh->SetPrimitiveType(kTrianglePrimitive);
    const int n = static_cast<int>(run.vertexCount);
    mesh->SetVertexCount(n);
    for (int j = 0; j < n; ++j) {
        // Blend entry j belongs to vertex j of the vertex data, as both count from the run's
        // start. The weights can still be read here because the callback from BuildSurfaces gives
        // back only vertices.
        const SkinWeight& w = object.skinWeights[run.firstVertex + j];
        mesh->SetBlend(w.weights[0], w.weights[1], w.weights[2], PackBlendIndices(w.boneIndices), j);
    }
    mesh->SetInfluenceCount(4);
    mesh->SetSkinMatrix(D3DXMATRIX::Identity());
    mesh->Build();
    return mesh;
}

// Returns the channel with its transforms but no geometry; BuildSurface then attaches the vertex
// data and calls Update.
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
            // The length of each of the first three rows is the scale along that axis: a row of 0,
            // 3, 4 gives 5. The fourth row holds the translation and is left out.
            transform.rowLengths[row] = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
        }
        instances->AddInstance(&transform, 1);
    }
    return instances;
}
