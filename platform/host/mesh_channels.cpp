// The mesh kinds: VertexData, SkinnedMesh and MeshInstances. Vertex, index and blend numbers come
// from the plug-in unchecked, so every one is tested against the current count before it is used.

#include <cstddef>

#include "platform/host/host_json.h"
#include "platform/host/vexmoor.h"
#include "util/large_buffers.h"

using vexmoor_detail::DumpText;
using vexmoor_detail::FloatsJson;
using vexmoor_detail::MatrixJson;
using vexmoor_detail::StableNumber;

namespace {

bool InRange(int index, std::size_t count) { return index >= 0 && static_cast<std::size_t>(index) < count; }

std::size_t CountOf(int count) { return count > 0 ? static_cast<std::size_t>(count) : 0; }

nlohmann::json VectorJson(const D3DXVECTOR3& v) {
    const float xyz[3] = {v.x, v.y, v.z};
    return FloatsJson(xyz, 3);
}

}  // namespace

void VertexDataChannel::SetPrimitiveType(int type) {
    Journal("SetPrimitiveType");
    primitiveType_ = type;
}

void VertexDataChannel::SetVertexCount(int count) {
    Journal("SetVertexCount");
    large_buffers::ReserveFilledWhole(vertices_, CountOf(count));
    vertices_.resize(CountOf(count));
}

void VertexDataChannel::SetPosition(float x, float y, float z, int vertex) {
    Journal("SetPosition");
    if (InRange(vertex, vertices_.size())) {
        vertices_[vertex].position = {x, y, z};
    }
}

void VertexDataChannel::SetNormal(float x, float y, float z, int vertex) {
    Journal("SetNormal");
    if (InRange(vertex, vertices_.size())) {
        vertices_[vertex].normal = {x, y, z};
    }
}

void VertexDataChannel::SetTexCoord(int set, float u, float v, int vertex) {
    Journal("SetTexCoord");
    if (InRange(set, 3) && InRange(vertex, vertices_.size())) {
        vertices_[vertex].texCoords[set] = {u, v};
    }
}

void VertexDataChannel::SetIndexCount(int count) {
    Journal("SetIndexCount");
    large_buffers::ReserveFilledWhole(indices_, CountOf(count));
    indices_.resize(CountOf(count));
}

void VertexDataChannel::SetIndex(int vertex, int position) {
    Journal("SetIndex");
    if (InRange(position, indices_.size())) {
        indices_[position] = vertex;
    }
}

void VertexDataChannel::Commit() {
    Journal("Commit");
    committed_ = true;
}

std::string VertexDataChannel::StateJson() const {
    nlohmann::json positions = nlohmann::json::array();
    nlohmann::json normals = nlohmann::json::array();
    nlohmann::json texCoords = nlohmann::json::array();
    for (const HostVertex& vertex : vertices_) {
        positions.push_back(VectorJson(vertex.position));
        normals.push_back(VectorJson(vertex.normal));
        nlohmann::json sets = nlohmann::json::array();
        for (const D3DXVECTOR2& uv : vertex.texCoords) {
            sets.push_back({StableNumber(uv.x), StableNumber(uv.y)});
        }
        texCoords.push_back(sets);
    }
    return DumpText({{"primitiveType", primitiveType_},
                     {"positions", positions},
                     {"normals", normals},
                     {"texCoords", texCoords},
                     {"indices", indices_},
                     {"committed", committed_}});
}

void SkinnedMeshChannel::SetPrimitiveType(int type) {
    Journal("SetPrimitiveType");
    primitiveType_ = type;
}

void SkinnedMeshChannel::SetVertexCount(int count) {
    Journal("SetVertexCount");
    blends_.resize(CountOf(count));
}

void SkinnedMeshChannel::AddBone(int parentIndex, int boneIndex, const char* name, D3DXMATRIX localMatrix) {
    Journal("AddBone");
    HostBone bone;
    bone.parentIndex = parentIndex;
    bone.index = boneIndex;
    bone.name = name != nullptr ? name : "";
    bone.localMatrix = localMatrix;
    bones_.push_back(bone);
}

void SkinnedMeshChannel::SetBoneOffset(int boneIndex, D3DXMATRIX offset, const char*) {
    Journal("SetBoneOffset");
    // Bones are known by the index they were added with; an offset for an unknown bone is dropped.
    for (HostBone& bone : bones_) {
        if (bone.index == boneIndex) {
            bone.offsetMatrix = offset;
            return;
        }
    }
}

void SkinnedMeshChannel::EndBones() {
    Journal("EndBones");
    bonesEnded_ = true;
}

void SkinnedMeshChannel::SetBlend(float weight0, float weight1, float weight2, uint32_t indices, int vertex) {
    Journal("SetBlend");
    if (InRange(vertex, blends_.size())) {
        blends_[vertex] = HostBlend{{weight0, weight1, weight2}, indices};
    }
}

void SkinnedMeshChannel::SetInfluenceCount(int count) {
    Journal("SetInfluenceCount");
    influenceCount_ = count > 0 ? count : 0;
}

void SkinnedMeshChannel::SetSkinMatrix(D3DXMATRIX matrix) {
    Journal("SetSkinMatrix");
    skinMatrix_ = matrix;
}

void SkinnedMeshChannel::Build() {
    Journal("Build");
    built_ = true;
}

std::string SkinnedMeshChannel::StateJson() const {
    nlohmann::json bones = nlohmann::json::array();
    for (const HostBone& bone : bones_) {
        bones.push_back({{"parentIndex", bone.parentIndex},
                         {"index", bone.index},
                         {"name", bone.name},
                         {"localMatrix", MatrixJson(bone.localMatrix)},
                         {"offsetMatrix", MatrixJson(bone.offsetMatrix)}});
    }
    nlohmann::json blends = nlohmann::json::array();
    for (const HostBlend& blend : blends_) {
        blends.push_back({{"weights", FloatsJson(blend.weights, 3)}, {"indices", blend.indices}});
    }
    return DumpText({{"primitiveType", primitiveType_},
                     {"bones", bones},
                     {"bonesEnded", bonesEnded_},
                     {"blends", blends},
                     {"influenceCount", influenceCount_},
                     {"skinMatrix", MatrixJson(skinMatrix_)},
                     {"built", built_}});
}

void MeshInstancesChannel::AddInstance(const InstanceTransform* instance, int) {
    Journal("AddInstance");
    if (instance != nullptr) {
        instances_.push_back(*instance);
    }
}

void MeshInstancesChannel::Update() {
    Journal("Update");
    ++updates_;
}

std::string MeshInstancesChannel::StateJson() const {
    nlohmann::json instances = nlohmann::json::array();
    for (const InstanceTransform& instance : instances_) {
        instances.push_back({{"matrix", FloatsJson(instance.matrix, 16)},
                             {"reserved", instance.reserved},
                             {"rowLengths", FloatsJson(instance.rowLengths, 3)}});
    }
    return DumpText({{"instances", instances}, {"updates", updates_}});
}
