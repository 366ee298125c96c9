// Vertex welding: corners of one material subset with equal weld keys become one vertex, triangles are
// regrouped by subset, and every subset ends up owning one contiguous run of vertices.

#include <cstdint>
#include <utility>
#include <vector>

#include "builder/host_scene_builder.h"

static_assert(sizeof(D3DXVECTOR3) == 12 && sizeof(TexCoord) == 8 && sizeof(SkinWeight) == 32,
              "weld keys hash the records' memory form");

namespace {

// Weld key to new vertex index for one subset at a time. Open addressing with linear probing;
// sized for the subset's corners so that it never grows while in use.
class WeldMap {
public:
    void Reset(size_t corners) {
        int bits = 4;
        while ((size_t{1} << bits) < corners * 2 && bits < 31) ++bits;
        shift_ = 32 - bits;
        mask_ = (size_t{1} << bits) - 1;
        slots_.assign(mask_ + 1, Slot{});
    }

    // The index mapped to key; when the key is new, maps it to index and returns index.
    int32_t FindOrInsert(uint32_t key, int32_t index) {
        // The running byte hash keeps little entropy in its low bits; spread it first.
        size_t slot = static_cast<uint32_t>(key * 2654435769u) >> shift_;
        for (;;) {
            Slot& entry = slots_[slot];
            if (entry.index < 0) {
                entry = Slot{key, index};
                return index;
            }
            if (entry.key == key) return entry.index;
            slot = (slot + 1) & mask_;
        }
    }

private:
    struct Slot {
        uint32_t key = 0;
        int32_t index = -1;
    };
    std::vector<Slot> slots_;
    size_t mask_ = 0;
    int shift_ = 28;
};

uint32_t WeldKey(VertexWeldHash& hash, const ImportedVertex& vertex, const SkinWeight* weight) {
    hash.Reset();
    hash.Add(&vertex.position, sizeof(vertex.position));
    hash.Add(&vertex.normal, sizeof(vertex.normal));
    for (const TexCoord& pair : vertex.texCoords) hash.Add(&pair, sizeof(pair));
    if (weight != nullptr) hash.Add(weight, sizeof(*weight));
    return hash.Result();
}

}  // namespace

bool HasSkin(const ImportedObject& object) {
    // Trees of any depth: an explicit stack instead of recursion.
    std::vector<const ImportedObject*> pending{&object};
    while (!pending.empty()) {
        const ImportedObject* next = pending.back();
        pending.pop_back();
        if (!next->skinWeights.empty()) return true;
        for (const ImportedObject& child : next->children) pending.push_back(&child);
    }
    return false;
}

namespace {

void WeldObject(ImportedObject& object) {
    const std::vector<ImportedVertex>& vertices = object.vertices;
    const std::vector<ImportedTriangle>& triangles = object.triangles;
    const size_t subsetCount = object.materialSubsets.size();
    // Weights are carried only when every vertex has one; an object that is skinned only through its
    // children (or whose list is short) is welded as plain geometry and keeps no weights. (Its own
    // weights decide: without any, only an object without vertices could pass the count.)
    const bool skinned = !object.skinWeights.empty() && object.skinWeights.size() >= vertices.size();

    // Triangles grouped by subset in their former order; a triangle with a subset out of range or a
    // vertex index past the list is dropped, together with the vertices only it used.
    auto usable = [&](const ImportedTriangle& t) {
        return t.subset >= 0 && static_cast<size_t>(t.subset) < subsetCount && t.indices[0] < vertices.size() &&
               t.indices[1] < vertices.size() && t.indices[2] < vertices.size();
    };
    std::vector<size_t> first(subsetCount + 1, 0);
    for (const ImportedTriangle& t : triangles)
        if (usable(t)) ++first[static_cast<size_t>(t.subset) + 1];
    for (size_t s = 0; s < subsetCount; ++s) first[s + 1] += first[s];
    std::vector<uint32_t> grouped(first[subsetCount]);
    {
        std::vector<size_t> next(first.begin(), first.end() - 1);
        for (size_t t = 0; t < triangles.size(); ++t)
            if (usable(triangles[t])) grouped[next[static_cast<size_t>(triangles[t].subset)]++] = static_cast<uint32_t>(t);
    }

    std::vector<ImportedVertex> newVertices;
    std::vector<ImportedTriangle> newTriangles;
    std::vector<SkinWeight> newWeights;
    newTriangles.reserve(grouped.size());
    WeldMap map;
    VertexWeldHash hash;
    for (size_t s = 0; s < subsetCount; ++s) {
        map.Reset((first[s + 1] - first[s]) * 3);
        for (size_t g = first[s]; g < first[s + 1]; ++g) {
            ImportedTriangle welded = triangles[grouped[g]];
            for (uint32_t& index : welded.indices) {
                const size_t i = index;
                const auto next = static_cast<int32_t>(newVertices.size());
                const int32_t mapped = map.FindOrInsert(WeldKey(hash, vertices[i], skinned ? &object.skinWeights[i] : nullptr), next);
                if (mapped == next) {
                    newVertices.push_back(vertices[i]);
                    if (skinned) newWeights.push_back(object.skinWeights[i]);
                }
                index = static_cast<uint32_t>(mapped);
            }
            newTriangles.push_back(welded);
        }
    }

    object.vertices = std::move(newVertices);
    object.triangles = std::move(newTriangles);
    object.skinWeights = std::move(newWeights);
}

}  // namespace

void WeldVertices(ImportedObject& object) {
    std::vector<ImportedObject*> pending{&object};
    while (!pending.empty()) {
        ImportedObject* next = pending.back();
        pending.pop_back();
        WeldObject(*next);
        for (ImportedObject& child : next->children) pending.push_back(&child);
    }
}
