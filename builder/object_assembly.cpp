// One imported object becomes an Object channel (placement, pivot, a surface per used subset), or, in the
// hierarchy layout, one HierarchyObject for its whole tree with nodes, surfaces and key-frame tracks.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "builder/host_scene_builder.h"
#include "util/large_buffers.h"

namespace {

// The reader hands over objects with at least one placement; a record without one stands at the origin.
D3DXMATRIX FirstPlacement(const ImportedObject& object) {
    return object.placements.empty() ? D3DXMATRIX::Identity() : object.placements.front();
}

// A surface per subset that the layout gives triangles, handed to attach (surface, subset). Once the host
// holds a subset's vertices, the object's copy of them goes back: no later run reaches into it, and the
// import drops the object once it is built. That is before the surface's index list is made, which keeps
// the peak down, or after the surface where it never took them.
template <class Attach>
void BuildSurfaces(HostSceneBuilder& builder, ImportedObject& object, const WeldedLayout& layout,
                   const Attach& attach) {
    const size_t count = std::min(layout.runs.size(), object.materialSubsets.size());
    for (size_t i = 0; i < count; ++i) {
        const SubsetRun& run = layout.runs[i];
        if (run.triangleCount == 0) continue;
        const int subset = static_cast<int>(i);
        bool given = false;
        const std::function<void()> giveBack = [&] {
            if (!given) large_buffers::GiveBack(object.vertices, run.firstVertex, run.vertexCount);
            given = true;
        };
        attach(builder.BuildSurface(object.materialSubsets[i].name, object, subset, run, layout.skinned, giveBack),
               subset);
        giveBack();
    }
}

// The root's placement is already in its "Value Motion", so its keys must be relative to that rest placement.
TrackKey RelativeToRestPlacement(const KeyFrame& k, const D3DXMATRIX& rest) {
    // A rest placement that cannot be inverted leaves the key as it is.
    D3DXMATRIX inverseRest;
    if (D3DXMatrixInverse(&inverseRest, nullptr, &rest) == nullptr) return TrackKeyFromKeyFrame(k);
    D3DXMATRIX keyMatrix;
    D3DXMatrixTransformation(&keyMatrix, nullptr, nullptr, &k.scale, nullptr, &k.rotation, &k.translation);
    D3DXMATRIX relative;
    D3DXMatrixMultiply(&relative, &keyMatrix, &inverseRest);

    KeyFrame result = k;
    if (D3DXMatrixDecompose(&result.scale, &result.rotation, &result.translation, &relative) < 0) {
        // A collapsed axis: keep the position, no rotation, zero size.
        result.scale = D3DXVECTOR3{0, 0, 0};
        result.rotation = D3DXQUATERNION{0, 0, 0, 1};
        result.translation = D3DXVECTOR3{relative.m[3][0], relative.m[3][1], relative.m[3][2]};
    }
    return TrackKeyFromKeyFrame(result);
}

}  // namespace

bool HasKeyFramesInTree(const ImportedObject& object) {
    // Trees of any depth: an explicit stack instead of recursion.
    std::vector<const ImportedObject*> pending{&object};
    while (!pending.empty()) {
        const ImportedObject* next = pending.back();
        pending.pop_back();
        if (!next->keyFrames.empty()) return true;
        for (const ImportedObject& child : next->children) pending.push_back(&child);
    }
    return false;
}

bool HostSceneBuilder::BuildObject(ImportedObject& object) {
    if (pool_ == nullptr) return false;
    const std::vector<WeldedLayout> layouts = WeldVertices(object, weldMethod_);
    Orb_Channel* channel = nullptr;
    if (importType_ == Hierarchy) {
        int trackCounter = 0;
        int surfaceCounter = 0;
        channel =
            BuildHierarchyNode(object.name, nullptr, nullptr, object, nullptr, layouts, trackCounter, surfaceCounter);
    } else {
        channel = BuildPlainObject(object.name, object, layouts.front());
    }
    return channel != nullptr;
}

Orb_Channel* HostSceneBuilder::BuildPlainObject(std::string name, ImportedObject& object, const WeldedLayout& layout) {
    auto* channel = CreateTypedChannel<ObjectChannel>(*this, ChannelGuids::Object, 1);
    if (channel == nullptr) return nullptr;
    channel->SetChannelName(name.c_str());
    channel->SetChannelInterfaceType(1);

    // Further placements travel with the surfaces as mesh instances.
    channel->SetChild(CreateMatrixChannel("Value Motion", FirstPlacement(object)), 0, ChannelSlots::Motion);
    if (object.hasPivot) {
        channel->SetChild(CreateMatrixChannel("Pivot", object.pivotMatrix), 0, ChannelSlots::Object::Pivot);
    }

    BuildSurfaces(*this, object, layout, [&](Orb_Channel* surface, int subset) {
        channel->SetChild(surface, subset, ChannelSlots::Object::Surfaces);
    });
    return channel;
}

void HostSceneBuilder::AddHierarchyNode(HierarchyObjectChannel* tree, Orb_Channel* animation, ImportedObject& object,
                                        const ImportedObject* parent, const WeldedLayout& layout, int& trackCounter,
                                        int& surfaceCounter) {
    const bool isRoot = parent == nullptr;
    // The root's placement lives in "Value Motion"; every other node carries its own.
    const D3DXMATRIX nodeMatrix = isRoot ? D3DXMATRIX::Identity() : FirstPlacement(object);
    tree->AddNode(object.name.c_str(), isRoot ? nullptr : parent->name.c_str(), nodeMatrix, D3DXMATRIX::Identity());

    // Every node gets a track, empty or not, so that track numbers follow node order.
    if (auto* tracks = dynamic_cast<AnimationChannel*>(animation)) {
        std::vector<TrackKey> keys;
        keys.reserve(object.keyFrames.size());
        const D3DXMATRIX rest = FirstPlacement(object);
        for (const KeyFrame& k : object.keyFrames) {
            keys.push_back(isRoot ? RelativeToRestPlacement(k, rest) : TrackKeyFromKeyFrame(k));
        }
        tracks->SetTrackName(trackCounter, object.name.c_str());
        ++trackCounter;
        tracks->SetTrackKeys(keys.data(), static_cast<int>(keys.size()), object.name.c_str(), 0);
    }

    BuildSurfaces(*this, object, layout, [&](Orb_Channel* surface, int) {
        tree->SetChild(surface, surfaceCounter, ChannelSlots::Object::Surfaces);
        tree->AttachSurface(object.name.c_str(), surfaceCounter, 0);
        ++surfaceCounter;
    });
}

Orb_Channel* HostSceneBuilder::BuildHierarchyNode(std::string name, Orb_Channel* hierarchy, Orb_Channel* animation,
                                                  ImportedObject& object, const ImportedObject* parent,
                                                  const std::vector<WeldedLayout>& layouts, int& trackCounter,
                                                  int& surfaceCounter) {
    if (hierarchy == nullptr) {
        auto* top = CreateTypedChannel<HierarchyObjectChannel>(*this, ChannelGuids::HierarchyObject, 0);
        if (top == nullptr) return nullptr;
        top->SetChannelName(name.c_str());
        top->SetChannelInterfaceType(1);
        top->SetChild(CreateMatrixChannel("Value Motion", FirstPlacement(object)), 0, ChannelSlots::Motion);
        if (HasKeyFramesInTree(object)) {
            animation = CreateTypedChannel<AnimationChannel>(*this, ChannelGuids::Animation, 0);
            top->SetChild(animation, 0, ChannelSlots::Object::Tracks);
        }
        hierarchy = top;
    }
    auto* tree = dynamic_cast<HierarchyObjectChannel*>(hierarchy);
    if (tree == nullptr) return nullptr;

    // Depth first, each node before its children, with an explicit stack so that trees of any depth
    // cannot exhaust the call stack.
    struct Pending {
        ImportedObject* object;
        const ImportedObject* parent;
    };
    std::vector<Pending> pending{{&object, parent}};
    // The layouts come in this same order: each node before its children.
    size_t node = 0;
    const WeldedLayout unwelded;
    while (!pending.empty()) {
        const Pending next = pending.back();
        pending.pop_back();
        const WeldedLayout& layout = node < layouts.size() ? layouts[node] : unwelded;
        ++node;
        AddHierarchyNode(tree, animation, *next.object, next.parent, layout, trackCounter, surfaceCounter);
        std::vector<ImportedObject>& children = next.object->children;
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            pending.push_back({&*child, next.object});
    }
    return tree;
}
