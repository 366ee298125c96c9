// A mesh instance's polygon groups read into its node's object (see corner_reading.h): corner by corner,
// or once per distinct index, a large group's vertices then on two threads.

#include "reader/corner_reading.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/fcollada/FCollada.h"
#include "reader/input_view.h"
#include "reader/reading_context.h"
#include "util/large_buffers.h"
#include "util/side_thread.h"

InputView::InputView(const FCDGeometryPolygonsInput* input) {
    if (input == nullptr) return;
    indices = input->GetIndices();
    indexCount = input->GetIndexCount();
    const FCDGeometrySource* source = input->GetSource();
    if (source == nullptr || source->GetStride() < 1 || source->GetData() == nullptr) return;
    data = source->GetData();
    stride = source->GetStride();
    valueCount = source->GetValueCount();
}

namespace {

struct GroupInputs {
    const FCDGeometryPolygonsInput* position = nullptr;
    const FCDGeometryPolygonsInput* normal = nullptr;
    std::vector<FCDGeometryPolygonsInput*> texCoords;
    InputView positionView;
    InputView normalView;
    std::vector<InputView> texCoordViews;  // of the sets a vertex keeps

    // How many elements every input a vertex reads holds: an index below it gives a whole vertex.
    size_t Readable() const {
        size_t readable = positionView.Readable();
        if (normal != nullptr) readable = std::min(readable, normalView.Readable());
        for (const InputView& view : texCoordViews) readable = std::min(readable, view.Readable());
        return readable;
    }
};

std::vector<GroupInputs> InputsOf(const std::vector<UsedGroup>& groups) {
    std::vector<GroupInputs> groupInputs(groups.size());
    for (size_t g = 0; g < groups.size(); ++g) {
        GroupInputs& inputs = groupInputs[g];
        inputs.position = groups[g].polygons->FindInput(FUDaeGeometryInput::POSITION);
        inputs.normal = groups[g].polygons->FindInput(FUDaeGeometryInput::NORMAL);
        groups[g].polygons->FindInputs(FUDaeGeometryInput::TEXCOORD, inputs.texCoords);
        inputs.positionView = InputView(inputs.position);
        inputs.normalView = InputView(inputs.normal);
        const size_t sets = std::min<size_t>(kTexCoordSets, inputs.texCoords.size());
        for (size_t j = 0; j < sets; ++j) inputs.texCoordViews.emplace_back(inputs.texCoords[j]);
    }
    return groupInputs;
}

// One vertex in host conventions from the element each input reads; `read(view, width, out)` reads
// one input's. False when its position cannot be read. A normal or texture coordinate whose index no
// element answers leaves that attribute out of this corner only: no texture coordinate (-1, -1), and
// `normalMissing` set so that the corner can take its face's normal, as it does in a group without
// normals (drawn unlit black otherwise).
template <class ReadInput>
bool ReadVertex(const GeometryReading& reading, const GroupInputs& inputs, ReadInput read, ImportedVertex& vertex,
                bool& normalMissing) {
    float value[3];
    if (!read(inputs.positionView, 3, value)) return false;
    vertex.position = ConvertVector({value[0], value[1], value[2]}, reading.frame);

    vertex.normal = {0, 0, 0};
    normalMissing = false;
    if (inputs.normal == nullptr || !read(inputs.normalView, 3, value)) {
        normalMissing = true;
    } else if (std::fabs(value[0]) + std::fabs(value[1]) + std::fabs(value[2]) > 0.0f) {
        const D3DXVECTOR3 converted = ConvertVector({value[0], value[1], value[2]}, reading.frame);
        D3DXVec3Normalize(&vertex.normal, &converted);
    }

    for (int j = 0; j < kTexCoordSets; ++j) vertex.texCoords[j] = TexCoord{};
    for (size_t j = 0; j < inputs.texCoordViews.size(); ++j) {
        if (read(inputs.texCoordViews[j], 2, value)) vertex.texCoords[j] = {value[0], 1.0f - value[1]};
    }
    return true;
}

// The unit normal of a face whose host positions are given in the document's corner order (zero
// for a degenerate face). Both conversions mirror, so the document's counter-clockwise front turns
// round: the cross product is taken the other way.
D3DXVECTOR3 FaceNormal(const ImportedVertex vertex[3]) {
    const D3DXVECTOR3& o = vertex[0].position;
    const D3DXVECTOR3 a{vertex[2].position.x - o.x, vertex[2].position.y - o.y, vertex[2].position.z - o.z};
    const D3DXVECTOR3 b{vertex[1].position.x - o.x, vertex[1].position.y - o.y, vertex[1].position.z - o.z};
    const D3DXVECTOR3 cross{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    D3DXVECTOR3 normal{0, 0, 0};
    if (cross.x != 0.0f || cross.y != 0.0f || cross.z != 0.0f) D3DXVec3Normalize(&normal, &cross);
    return normal;
}

// The rule every way of reading corners keeps, so that they all drop the same triangles: a triangle
// stays only when all three of its corners can be read. `readCorner(k, p)` takes corner k (at index
// position p) and says whether it could; the first that cannot drops the triangle, and the corners
// after it are not tried. `keep(corners)` is called for each triangle that stays, in order.
template <class ReadCorner, class Keep>
void ForEachWholeTriangle(const GroupTriangleList& triangles, ReadCorner readCorner, Keep keep) {
    for (size_t t = 0; t < triangles.size(); ++t) {
        const CornerTriple corners = triangles[t];
        bool whole = true;
        for (int k = 0; k < 3 && whole; ++k) whole = readCorner(k, corners.p[k]);
        if (whole) keep(corners);
    }
}

// Each whole triangle's corners read one by one in host conventions: `keep(vertex, positionIndex)`
// takes its three vertices and their position indices. A corner without a normal takes its face's.
template <class Keep>
void ReadCornerByCorner(const GeometryReading& reading, const GroupInputs& inputs, const GroupTriangleList& triangles,
                        Keep keep) {
    ImportedVertex vertex[3];
    uint32_t positionIndex[3] = {0, 0, 0};
    bool normalMissing[3] = {false, false, false};
    auto readCorner = [&](int k, size_t p) {
        positionIndex[k] = p < inputs.positionView.indexCount ? inputs.positionView.indices[p] : 0;
        auto read = [p](const InputView& view, uint32_t width, float out[3]) { return view.Read(p, width, out); };
        return ReadVertex(reading, inputs, read, vertex[k], normalMissing[k]);
    };
    ForEachWholeTriangle(triangles, readCorner, [&](const CornerTriple&) {
        if (normalMissing[0] || normalMissing[1] || normalMissing[2]) {
            const D3DXVECTOR3 normal = FaceNormal(vertex);
            for (int k = 0; k < 3; ++k) {
                if (normalMissing[k]) vertex[k].normal = normal;
            }
        }
        keep(vertex, positionIndex);
    });
}

// Corners whose inputs all read one index list are the same vertex whenever that index is the same:
// such a group's corners are read once per index. Otherwise (inputs with their own indices) every
// corner is read on its own. Either way welding gives the same result.
class CornerCache {
public:
    static constexpr uint32_t kUnseen = UINT32_MAX;
    static constexpr uint32_t kUnreadable = UINT32_MAX - 1;

    explicit CornerCache(const GroupInputs& inputs) {
        const FCDGeometryPolygonsInput* position = inputs.position;
        if (position == nullptr || position->GetSource() == nullptr) return;
        // Without normals, or where another input holds fewer elements than the positions, a corner may
        // take its face's normal, which differs from face to face: such a group is read corner by corner.
        if (inputs.normal == nullptr || inputs.Readable() < inputs.positionView.Readable()) return;
        auto shares = [&](const FCDGeometryPolygonsInput* input) {
            return input->GetIndices() == position->GetIndices() && input->GetIndexCount() == position->GetIndexCount();
        };
        if (inputs.normal != nullptr && !shares(inputs.normal)) return;
        const size_t sets = std::min<size_t>(kTexCoordSets, inputs.texCoords.size());
        for (size_t j = 0; j < sets; ++j) {
            if (!shares(inputs.texCoords[j])) return;
        }
        indices_ = position->GetIndices();
        indexCount_ = position->GetIndexCount();
        valueCount_ = position->GetSource()->GetValueCount();
    }

    bool Shared() const { return indices_ != nullptr; }
    // The most distinct vertices `corners` corners can give.
    size_t VertexBound(size_t corners) const { return Shared() ? std::min(corners, valueCount_) : corners; }
    // Slots exist only while the group is read: a list as long as the positions, filled at once, so
    // brought in in one call (on whole huge pages where that costs little memory), where a page at a
    // time cost a trap each.
    void Open() {
        if (!Shared()) return;
        large_buffers::ReserveFilledWhole(slots_, valueCount_);
        slots_.assign(valueCount_, kUnseen);
    }
    void Close() { large_buffers::FreeStorage(slots_); }

    // The slot remembering the vertex of corner p; null when it cannot be remembered (no shared list,
    // or an index that no source holds, which fails on reading).
    uint32_t* Slot(size_t p) {
        if (indices_ == nullptr || p >= indexCount_) return nullptr;
        const uint32_t index = indices_[p];
        return index < slots_.size() ? &slots_[index] : nullptr;
    }
    // The shared index of corner p (one that Slot found).
    uint32_t IndexAt(size_t p) const { return indices_[p]; }
    // Per index, the vertex it became, or kUnseen or kUnreadable.
    const large_buffers::Vector<uint32_t>& Slots() const { return slots_; }

private:
    const uint32_t* indices_ = nullptr;
    size_t indexCount_ = 0;
    size_t valueCount_ = 0;
    large_buffers::Vector<uint32_t> slots_;
};

// One instance's triangles, vertices and weights written into the object, after whatever earlier
// instances of the node wrote.
struct InstanceWriter {
    InstanceWriter(const GeometryReading& reading, ImportedObject& object) : reading(reading), object(object) {}

    const GeometryReading& reading;
    ImportedObject& object;
    bool mirrored = false;
    const FCDSkinController* skin = nullptr;  // null for an unskinned instance
    int32_t boneOffset = 0;
    size_t triangleWrite = 0;

    // Room for `triangleTotal` more triangles; the unused rest is cut off by Finish.
    void Open(size_t triangleTotal) {
        triangleWrite = object.triangles.size();
        large_buffers::ReserveFilledWhole(object.triangles, triangleWrite + triangleTotal);
        object.triangles.resize(triangleWrite + triangleTotal);
    }

    void AddTriangle(const uint32_t corner[3], int32_t subsetIndex) {
        ImportedTriangle& triangle = object.triangles[triangleWrite++];
        triangle.indices[0] = corner[0];
        triangle.indices[1] = mirrored ? corner[1] : corner[2];
        triangle.indices[2] = mirrored ? corner[2] : corner[1];
        triangle.subset = subsetIndex;
    }

    // The skin's weight for the vertex just written at `vertex`, read at its position index; nothing
    // for an unskinned instance.
    void AddWeight(size_t vertex, uint32_t positionIndex) {
        if (skin == nullptr) return;
        SkinWeight weight;
        SkinWeightOf(skin, positionIndex, boneOffset, weight);
        PlaceWeight(object.skinWeights, vertex, weight);
    }

    void Finish() {
        object.triangles.resize(triangleWrite);
        // An unskinned instance after a skinned one still gets (empty) weights, one per vertex.
        if (!object.skinWeights.empty()) object.skinWeights.resize(object.vertices.size());
    }
};

// The straightforward layout: three vertex records per triangle, one per corner.
void WriteEveryCorner(InstanceWriter& writer, const std::vector<UsedGroup>& groups,
                      const std::vector<GroupInputs>& groupInputs, size_t triangleTotal) {
    ImportedObject& object = writer.object;
    size_t vertexWrite = object.vertices.size();
    object.vertices.resize(vertexWrite + 3 * triangleTotal);
    for (size_t g = 0; g < groups.size(); ++g) {
        const int32_t subsetIndex = groups[g].subset;
        ReadCornerByCorner(writer.reading, groupInputs[g], groups[g].triangles,
                           [&](const ImportedVertex vertex[3], const uint32_t positionIndex[3]) {
                               const auto b = static_cast<uint32_t>(vertexWrite);
                               for (int k = 0; k < 3; ++k) {
                                   object.vertices[vertexWrite + k] = vertex[k];
                                   writer.AddWeight(vertexWrite + k, positionIndex[k]);
                               }
                               const uint32_t corner[3] = {b, b + 1, b + 2};
                               writer.AddTriangle(corner, subsetIndex);
                               vertexWrite += 3;
                           });
    }
    // Dropped triangles leave no default entries behind.
    object.vertices.resize(vertexWrite);
}

// A group whose inputs share one index list (see CornerCache), read in two passes. The first walks the
// triangles in order and decides, as reading corner by corner would, which corners are new vertices,
// which repeat an earlier one and which triangles go (those with a corner whose index some input holds
// no element for); it numbers the new vertices in the order they are met. The second reads each
// numbered index's vertex; a large group's indices are read in two halves on two threads.
void ReadSharedGroup(InstanceWriter& writer, const GroupInputs& inputs, CornerCache& cache,
                     const GroupTriangleList& triangles, int32_t subsetIndex) {
    ImportedObject& object = writer.object;
    const size_t readable = inputs.Readable();
    const size_t first = object.vertices.size();
    auto next = static_cast<uint32_t>(first);
    // All three corners are decided before any is kept: a triangle with an unreadable corner leaves
    // nothing behind.
    uint32_t corner[3] = {0, 0, 0};
    bool fresh[3] = {false, false, false};
    auto decideCorner = [&](int k, size_t p) {
        fresh[k] = false;
        uint32_t* slot = cache.Slot(p);
        if (slot == nullptr || *slot == CornerCache::kUnreadable) return false;
        if (*slot != CornerCache::kUnseen) {
            corner[k] = *slot;
            return true;
        }
        if (cache.IndexAt(p) < readable) {
            fresh[k] = true;
            return true;
        }
        *slot = CornerCache::kUnreadable;
        return false;
    };
    ForEachWholeTriangle(triangles, decideCorner, [&](const CornerTriple& corners) {
        for (int k = 0; k < 3; ++k) {
            if (!fresh[k]) continue;
            uint32_t* slot = cache.Slot(corners.p[k]);
            // An index met twice in one triangle is kept once.
            if (*slot == CornerCache::kUnseen) {
                *slot = next++;
                writer.AddWeight(*slot, cache.IndexAt(corners.p[k]));
            }
            corner[k] = *slot;
        }
        writer.AddTriangle(corner, subsetIndex);
    });

    object.vertices.resize(next);
    const large_buffers::Vector<uint32_t>& slots = cache.Slots();
    auto read = [&](size_t begin, size_t end) {
        for (size_t index = begin; index < end; ++index) {
            const uint32_t vertex = slots[index];
            if (vertex == CornerCache::kUnseen || vertex == CornerCache::kUnreadable) continue;
            const auto at = static_cast<uint32_t>(index);
            // Every input holds this index's element (the first pass made sure).
            bool normalMissing = false;
            ReadVertex(
                writer.reading, inputs,
                [at](const InputView& view, uint32_t width, float out[3]) { return view.ReadAt(at, width, out); },
                object.vertices[vertex], normalMissing);
        }
    };
    SideThread second;
    const size_t half = slots.size() / 2;
    if (next - first >= writer.reading.paths.twoThreadVerticesFrom && next - first > 1 &&
        second.Start([&] { read(half, slots.size()); })) {
        read(0, half);
        second.Join();
    } else {
        read(0, slots.size());
    }
}

// Corners read once per index where a group's inputs share one index list (see CornerCache), corner by
// corner elsewhere.
void WriteOncePerIndex(InstanceWriter& writer, const std::vector<UsedGroup>& groups,
                       const std::vector<GroupInputs>& groupInputs) {
    ImportedObject& object = writer.object;
    std::vector<CornerCache> caches;
    caches.reserve(groups.size());
    size_t vertexBound = object.vertices.size();
    for (size_t g = 0; g < groups.size(); ++g) {
        caches.emplace_back(groupInputs[g]);
        vertexBound += caches.back().VertexBound(3 * groups[g].triangles.size());
    }
    // The vertices are the last large list reading brings in before the document goes.
    large_buffers::ReserveFilledWhole(object.vertices, vertexBound);
    for (size_t g = 0; g < groups.size(); ++g) {
        const int32_t subsetIndex = groups[g].subset;
        CornerCache& cache = caches[g];
        const GroupTriangleList& triangles = groups[g].triangles;
        if (cache.Shared()) {
            cache.Open();
            ReadSharedGroup(writer, groupInputs[g], cache, triangles, subsetIndex);
            cache.Close();
            continue;
        }
        ReadCornerByCorner(writer.reading, groupInputs[g], triangles,
                           [&](const ImportedVertex vertex[3], const uint32_t positionIndex[3]) {
                               uint32_t corner[3] = {0, 0, 0};
                               for (int k = 0; k < 3; ++k) {
                                   corner[k] = static_cast<uint32_t>(object.vertices.size());
                                   object.vertices.push_back(vertex[k]);
                                   writer.AddWeight(corner[k], positionIndex[k]);
                               }
                               writer.AddTriangle(corner, subsetIndex);
                           });
    }
}

}  // namespace

void ReadGroupCorners(const GeometryReading& reading, const std::vector<UsedGroup>& groups, bool mirrored,
                      const FCDSkinController* skin, int32_t boneOffset, ImportedObject& object) {
    const std::vector<GroupInputs> groupInputs = InputsOf(groups);
    size_t triangleTotal = 0;
    for (const UsedGroup& group : groups) triangleTotal += group.triangles.size();

    InstanceWriter writer(reading, object);
    writer.mirrored = mirrored;
    writer.skin = skin;
    writer.boneOffset = boneOffset;
    writer.Open(triangleTotal);
    if (reading.paths.readOncePerIndex) WriteOncePerIndex(writer, groups, groupInputs);
    else WriteEveryCorner(writer, groups, groupInputs, triangleTotal);
    writer.Finish();
}
