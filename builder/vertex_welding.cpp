// Vertex welding: corners of one material subset whose bytes are equal become one vertex, triangles are
// regrouped by subset, and every subset ends up owning one contiguous run of vertices, which the layout
// hands to the builder. The 32-bit weld key only finds the candidates: keys of different corners collide
// readily in large meshes, so a key match is confirmed byte by byte.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "builder/host_scene_builder.h"
#include "util/large_buffers.h"

static_assert(sizeof(D3DXVECTOR3) == 12 && sizeof(TexCoord) == 8 && sizeof(SkinWeight) == 32,
              "weld keys hash the records' memory form");
static_assert(sizeof(ImportedVertex) == 48 && offsetof(ImportedVertex, normal) == 12 &&
                  offsetof(ImportedVertex, texCoords) == 24,
              "a vertex's key bytes are its whole record, without padding");

namespace {

// Weld key to new vertex index for one subset at a time. Open addressing with linear probing; several
// entries may hold one key (corners that differ but hash alike). Sized for the subset's distinct corners
// at most, so that it never grows while in use.
class WeldMap {
public:
    void Reset(size_t keys) {
        // Half as many free slots again as keys keeps probe runs short.
        // At most 2^32 slots, which the scaled hash below reaches (and what size_t holds). (Where a key
        // lands follows the slot count the storage takes; what it maps to does not.)
        const uint64_t wanted = uint64_t{keys} + keys / 2 + 16;
        slots_.clear();
        slotCount_ = large_buffers::ReserveTable(
            slots_, static_cast<size_t>(std::min<uint64_t>({wanted, uint64_t{1} << 32, SIZE_MAX})));
        slots_.assign(slotCount_, Slot{});
    }

    // The index of the entry with this key for which sameCorner(index) holds; when there is none, maps
    // the key to index and returns index.
    template <typename SameCorner>
    int32_t FindOrInsert(uint32_t key, int32_t index, const SameCorner& sameCorner) {
        // The running byte hash keeps little entropy in its low bits; spread it, then scale it to the
        // slot count.
        const uint64_t spread = static_cast<uint32_t>(key * 2654435769u);
        size_t slot = static_cast<size_t>((spread * slotCount_) >> 32);
        for (;;) {
            Slot& entry = slots_[slot];
            if (entry.index < 0) {
                entry = Slot{key, index};
                return index;
            }
            if (entry.key == key && sameCorner(entry.index)) return entry.index;
            if (++slot == slotCount_) slot = 0;
        }
    }

private:
    struct Slot {
        uint32_t key = 0;
        int32_t index = -1;
    };
    large_buffers::Vector<Slot> slots_;
    size_t slotCount_ = 0;
};

// The running byte hash h = h * 9 + byte over n bytes is the sum of byte i times 9^(n-1-i) (mod 2^32);
// written as that sum the bytes no longer wait on each other.
template <size_t N>
constexpr std::array<uint32_t, N> PowersOfNine() {
    std::array<uint32_t, N> powers{};
    uint32_t power = 1;
    for (size_t i = N; i-- > 0;) {
        powers[i] = power;
        power *= 9u;
    }
    return powers;
}
constexpr auto kVertexPowers = PowersOfNine<sizeof(ImportedVertex)>();
constexpr auto kWeightPowers = PowersOfNine<sizeof(SkinWeight)>();
constexpr uint32_t kNineToWeightSize = kWeightPowers[0] * 9u;

template <size_t N>
uint32_t WeightedBytes(const void* record, const std::array<uint32_t, N>& powers) {
    const auto* bytes = static_cast<const unsigned char*>(record);
    uint32_t sum = 0;
    for (size_t i = 0; i < N; ++i) sum += bytes[i] * powers[i];
    return sum;
}

// Equal to hashing position, normal, texture coordinates and the weight (when given) byte by byte
// with VertexWeldHash; the equality test holds the two side by side.
uint32_t WeldKey(const ImportedVertex& vertex, const SkinWeight* weight) {
    const uint32_t key = WeightedBytes(&vertex, kVertexPowers);
    if (weight == nullptr) return key;
    return key * kNineToWeightSize + WeightedBytes(weight, kWeightPowers);
}

// Whether two records are equal byte for byte: word by word without a branch, which a kept vertex's
// comparison, made for most corners of a mesh, needs more than memcmp's generality.
template <size_t N>
bool SameBytes(const void* a, const void* b) {
    static_assert(N % sizeof(uint64_t) == 0, "records compared in whole words");
    uint64_t difference = 0;
    for (size_t at = 0; at < N; at += sizeof(uint64_t)) {
        uint64_t x, y;
        std::memcpy(&x, static_cast<const unsigned char*>(a) + at, sizeof x);
        std::memcpy(&y, static_cast<const unsigned char*>(b) + at, sizeof y);
        difference |= x ^ y;
    }
    return difference == 0;
}

uint32_t WeldKeyByBytes(VertexWeldHash& hash, const ImportedVertex& vertex, const SkinWeight* weight) {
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

WeldedLayout WeldObject(ImportedObject& object, WeldMethod method) {
    const auto& vertices = object.vertices;
    const auto& triangles = object.triangles;
    const size_t subsetCount = object.materialSubsets.size();
    // Weights are carried only when every vertex has one; an object that is skinned only through its
    // children (or whose list is short) is welded as plain geometry and keeps no weights. (Its own
    // weights decide: without any, only an object without vertices could pass the count.)
    const bool skinned = !object.skinWeights.empty() && object.skinWeights.size() >= vertices.size();
    WeldedLayout layout;
    layout.skinned = skinned;
    layout.runs.resize(subsetCount);

    // Triangles grouped by subset in their former order; a triangle with a subset out of range or a
    // vertex index past the list is dropped, together with the vertices only it used.
    auto usable = [&](const ImportedTriangle& t) {
        return t.subset >= 0 && static_cast<size_t>(t.subset) < subsetCount && t.indices[0] < vertices.size() &&
               t.indices[1] < vertices.size() && t.indices[2] < vertices.size();
    };
    // When the usable triangles already come subset by subset (one subset, say), they are welded in
    // place; otherwise they are grouped first.
    std::vector<size_t> first(subsetCount + 1, 0);
    bool inOrder = true;
    int32_t lastSubset = 0;
    for (const ImportedTriangle& t : triangles) {
        if (!usable(t)) continue;
        ++first[static_cast<size_t>(t.subset) + 1];
        inOrder = inOrder && t.subset >= lastSubset;
        lastSubset = t.subset;
    }
    for (size_t s = 0; s < subsetCount; ++s) first[s + 1] += first[s];
    large_buffers::Vector<uint32_t> grouped;
    if (!inOrder) {
        large_buffers::ReserveFilled(grouped, first[subsetCount]);
        grouped.resize(first[subsetCount]);
        std::vector<size_t> next(first.begin(), first.end() - 1);
        for (size_t t = 0; t < triangles.size(); ++t)
            if (usable(triangles[t]))
                grouped[next[static_cast<size_t>(triangles[t].subset)]++] = static_cast<uint32_t>(t);
    }

    // The triangles in welding order: subset by subset, each subset's in their former order.
    size_t cursor = 0;  // in order: the next triangle to look at
    auto nextTriangle = [&](size_t g) {
        if (!inOrder) return static_cast<size_t>(grouped[g]);
        while (!usable(triangles[cursor])) ++cursor;
        return cursor++;
    };

    // The distinct method remembers, per input vertex, the new index it got in the current subset: a
    // vertex seen again has the same key, so the map would answer the same. Indices handed out before
    // the current subset began are stale.
    large_buffers::Vector<int32_t> seen;
    if (method == WeldMethod::DistinctVertices) {
        large_buffers::ReserveFilled(seen, vertices.size());
        seen.assign(vertices.size(), -1);
    }
    // The distinct method reads an input vertex only when a subset first meets it, and a triangle's new
    // vertices are written after all its corners are read. When every vertex is first met at or after the
    // place of the first new vertex its triangle may make (one per vertex met before, at most), the new
    // vertices are written over the input's, never ahead of what is still to be read: the common case,
    // where the reader numbered the vertices in the order the triangles use them. One pass over the
    // corners tells; otherwise they get lists of their own.
    // The pass marks a vertex met in subset s with -2 - s, which welding below takes as not seen.
    bool inPlace = method == WeldMethod::DistinctVertices && subsetCount < size_t{INT32_MAX};
    for (size_t s = 0, made = 0; inPlace && s < subsetCount; ++s) {
        const int32_t mark = -2 - static_cast<int32_t>(s);
        for (size_t g = first[s]; g < first[s + 1] && inPlace; ++g) {
            const size_t before = made;
            for (const uint32_t i : triangles[nextTriangle(g)].indices) {
                if (seen[i] == mark) continue;
                seen[i] = mark;
                ++made;
                inPlace = inPlace && i >= before;
            }
        }
    }
    cursor = 0;

    // The new vertices never outnumber the corners nor the input's vertices.
    large_buffers::Vector<ImportedVertex> newVertices;
    large_buffers::Vector<ImportedTriangle> newTriangles;
    large_buffers::Vector<SkinWeight> newWeights;
    const size_t usableCount = first[subsetCount];
    if (!inPlace) {
        large_buffers::Reserve(newVertices, std::min(usableCount * 3, vertices.size()));
        if (skinned) large_buffers::Reserve(newWeights, newVertices.capacity());
    }
    if (!inOrder) large_buffers::ReserveFilled(newTriangles, usableCount);
    size_t made = 0;  // new vertices so far
    // In place, a triangle's new vertices wait here until its last corner is read.
    ImportedVertex held[3];
    SkinWeight heldWeights[3];
    size_t holding = 0;
    auto keep = [&](size_t i) {
        if (inPlace) {
            held[holding] = vertices[i];
            if (skinned) heldWeights[holding] = object.skinWeights[i];
            ++holding;
        } else {
            newVertices.push_back(vertices[i]);
            if (skinned) newWeights.push_back(object.skinWeights[i]);
        }
        ++made;
    };

    // The kept vertex behind a new index: in place, those of the current triangle still wait in held.
    auto keptVertex = [&](int32_t j) -> const ImportedVertex& {
        const auto index = static_cast<size_t>(j);
        if (inPlace) return index >= made - holding ? held[index - (made - holding)] : object.vertices[index];
        return newVertices[index];
    };
    auto keptWeight = [&](int32_t j) -> const SkinWeight& {
        const auto index = static_cast<size_t>(j);
        if (inPlace) return index >= made - holding ? heldWeights[index - (made - holding)] : object.skinWeights[index];
        return newWeights[index];
    };

    WeldMap map;
    VertexWeldHash hash;
    size_t written = 0;
    for (size_t s = 0; s < subsetCount; ++s) {
        const size_t corners = (first[s + 1] - first[s]) * 3;
        map.Reset(method == WeldMethod::DistinctVertices ? std::min(corners, vertices.size()) : corners);
        const auto subsetBase = static_cast<int32_t>(made);
        for (size_t g = first[s]; g < first[s + 1]; ++g) {
            const size_t t = nextTriangle(g);
            ImportedTriangle welded = triangles[t];
            for (uint32_t& index : welded.indices) {
                const size_t i = index;
                if (method == WeldMethod::DistinctVertices && seen[i] >= subsetBase) {
                    index = static_cast<uint32_t>(seen[i]);
                    continue;
                }
                const SkinWeight* weight = skinned ? &object.skinWeights[i] : nullptr;
                const uint32_t key = method == WeldMethod::DistinctVertices ? WeldKey(vertices[i], weight)
                                                                            : WeldKeyByBytes(hash, vertices[i], weight);
                const auto next = static_cast<int32_t>(made);
                const int32_t mapped = map.FindOrInsert(key, next, [&](int32_t kept) {
                    return SameBytes<sizeof(ImportedVertex)>(&keptVertex(kept), &vertices[i]) &&
                           (weight == nullptr || SameBytes<sizeof(SkinWeight)>(&keptWeight(kept), weight));
                });
                if (mapped == next) keep(i);
                if (method == WeldMethod::DistinctVertices) seen[i] = mapped;
                index = static_cast<uint32_t>(mapped);
            }
            for (size_t k = 0; k < holding; ++k) {
                object.vertices[made - holding + k] = held[k];
                if (skinned) object.skinWeights[made - holding + k] = heldWeights[k];
            }
            holding = 0;
            // In order, the triangle is written at or before where it was read.
            if (inOrder) object.triangles[written++] = welded;
            else newTriangles.push_back(welded);
        }
        layout.runs[s] = SubsetRun{first[s], first[s + 1] - first[s], static_cast<size_t>(subsetBase),
                                   made - static_cast<size_t>(subsetBase)};
    }

    if (inPlace) {
        large_buffers::ShrinkInPlace(object.vertices, made);
        if (skinned) object.skinWeights.resize(made);
        else large_buffers::FreeStorage(object.skinWeights);
    } else {
        object.vertices = std::move(newVertices);
        object.skinWeights = std::move(newWeights);
    }
    if (inOrder) object.triangles.resize(written);
    else object.triangles = std::move(newTriangles);
    return layout;
}

std::vector<WeldedLayout> WeldVertices(ImportedObject& object, WeldMethod method) {
    std::vector<WeldedLayout> layouts;
    std::vector<ImportedObject*> pending{&object};
    while (!pending.empty()) {
        ImportedObject* next = pending.back();
        pending.pop_back();
        layouts.push_back(WeldObject(*next, method));
        for (auto child = next->children.rbegin(); child != next->children.rend(); ++child) pending.push_back(&*child);
    }
    return layouts;
}
