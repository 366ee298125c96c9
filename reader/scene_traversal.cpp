// The objects pass: a depth-first walk of the visual scene that turns scene nodes into objects
// in one of the four import layouts.

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/fcollada/FCollada.h"
#include "reader/reader_internal.h"

namespace {

// The renaming source restarts from this seed with every objects pass.
constexpr uint32_t kNameRandomSeed = 1;
// Suffix draws before falling back to counting, so that thousands of equal names cannot hang the walk.
constexpr int kRandomSuffixAttempts = 64;

uint32_t NameHash(const std::string& name) {
    VertexWeldHash hash;
    hash.Add(name.data(), name.size());
    return hash.Result();
}

// The minimal standard generator, reduced like the C library's rand to 0 .. 32767.
uint32_t NextNameSuffix(uint32_t& state) {
    state = static_cast<uint32_t>((static_cast<uint64_t>(state) * 48271u) % 2147483647u);
    return state % 32768u;
}

// The sign of the determinant of a transform's 3 x 3 part: negative for a mirroring one.
int DeterminantSign(const FMMatrix44& matrix) {
    const auto& m = matrix.m;
    const double det = static_cast<double>(m[0][0]) *
                           (static_cast<double>(m[1][1]) * m[2][2] - static_cast<double>(m[1][2]) * m[2][1]) -
                       static_cast<double>(m[0][1]) *
                           (static_cast<double>(m[1][0]) * m[2][2] - static_cast<double>(m[1][2]) * m[2][0]) +
                       static_cast<double>(m[0][2]) *
                           (static_cast<double>(m[1][0]) * m[2][1] - static_cast<double>(m[1][1]) * m[2][0]);
    return det < 0.0 ? -1 : (det > 0.0 ? 1 : 0);
}

// Whether the node's world transform (document space, up its first parents) mirrors, as the sign
// of its determinant: the product of its transforms' signs.
int WorldDeterminantSign(const FCDSceneNode* node) {
    int sign = 1;
    for (; node != nullptr && sign != 0; node = node->GetParent(0)) sign *= DeterminantSign(node->ToMatrix());
    return sign;
}

// A static leaf that 3ds Max-style exporters add to carry an object's pivot.
bool IsPivotNode(const FCDSceneNode* node) {
    if (node->GetTargetCount() != 0 || node->IsJoint() || node->GetChildrenCount() != 0 ||
        node->GetInstanceCount() > 1) {
        return false;
    }
    for (size_t i = 0; i < node->GetTransformCount(); ++i) {
        const FCDTransform* transform = node->GetTransform(i);
        if (transform != nullptr && transform->IsAnimated()) return false;
    }
    std::string lower = node->GetName();
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("pivot") != std::string::npos;
}

bool IsMeshInstance(const FCDEntityInstance* instance) {
    const FCDEntity* entity = instance->GetEntity();
    if (entity == nullptr) return false;
    if (instance->GetEntityType() == FCDEntity::GEOMETRY) {
        const auto* geometry = dynamic_cast<const FCDGeometry*>(entity);
        return geometry != nullptr && geometry->IsMesh();
    }
    if (instance->GetEntityType() == FCDEntity::CONTROLLER) {
        // Skins and morphs alike: both deform a base geometry, which is what gets imported.
        const auto* controller = dynamic_cast<const FCDController*>(entity);
        const FCDGeometry* base = controller != nullptr ? controller->GetBaseGeometry() : nullptr;
        return base != nullptr && base->IsMesh();
    }
    return false;
}

D3DXMATRIX Multiply(const D3DXMATRIX& first, const D3DXMATRIX& second) {
    D3DXMATRIX out;
    D3DXMatrixMultiply(&out, &first, &second);
    return out;
}

}  // namespace

bool SceneReaderCore::NameGiven(uint32_t hash, const std::string& name) const {
    const auto bucket = nameRegistry_.find(hash);
    if (bucket == nameRegistry_.end()) return false;
    for (const std::string& given : bucket->second) {
        if (given == name) return true;
    }
    return false;
}

// One node on the walk's stack: what the recursive description of the walk keeps in a call.
struct SceneReaderCore::NodeVisit {
    const FCDSceneNode* node = nullptr;
    ImportedObject* parentObject = nullptr;
    bool hasParentMatrix = false;
    D3DXMATRIX parentMatrix = D3DXMATRIX::Identity();
    bool viaInstance = false;  // reached through a node instance
    int worldSign = 1;         // determinant sign of the node's document-space world transform
    // The world of the node the walk reached this one from (its parent, or the node instancing it), in
    // host conventions: every layout places the node's object there, each in its own way.
    bool hasParentWorld = false;
    D3DXMATRIX parentWorld = D3DXMATRIX::Identity();

    bool begun = false;
    bool kept = false;
    bool pivot = false;
    size_t nextInstance = 0;
    size_t nextChild = 0;
    ImportedObject object;
    D3DXMATRIX local = D3DXMATRIX::Identity();
    D3DXMATRIX world = D3DXMATRIX::Identity();
    D3DXMATRIX placement = D3DXMATRIX::Identity();
    // Merged layout: vertex ranges of skins, placed by their joints rather than by the node.
    struct SkinnedRange {
        size_t begin = 0;
        size_t end = 0;
    };
    std::vector<SkinnedRange> skinnedRanges;
};

CollectStatus SceneReaderCore::CollectObjects(std::vector<ImportedObject>& objects) {
    nameRegistry_.clear();
    nameRandomState_ = kNameRandomSeed;
    nameCounter_ = 32768;
    instanceGuard_.Reset();
    objects.clear();
    // Without a visual scene there is nothing to import.
    const FCDSceneNode* root = document_ != nullptr ? document_->GetVisualSceneInstance() : nullptr;
    if (root == nullptr) return CollectStatus::Collected;
    if (root->IsJoint()) return CollectStatus::RootIsJoint;
    // Past the root, a walk stops early only when the work budget runs out.
    if (!VisitNode(root, objects, nullptr, nullptr) || WorkExceeded()) return CollectStatus::PastWorkBudget;
    return CollectStatus::Collected;
}

// Depth first, with an explicit stack so that trees of any depth cannot exhaust the call stack: a node
// instance is followed (to the end of its subtree) before the node's own object is kept, as in a
// recursive walk.
bool SceneReaderCore::VisitNode(const FCDSceneNode* node, std::vector<ImportedObject>& objects,
                                ImportedObject* parentObject, const D3DXMATRIX* parentMatrix) {
    if (node == nullptr || node->IsJoint()) return false;
    std::vector<NodeVisit> pending(1);
    pending[0].node = node;
    pending[0].parentObject = parentObject;
    pending[0].hasParentMatrix = parentMatrix != nullptr;
    if (parentMatrix != nullptr) pending[0].parentMatrix = *parentMatrix;
    pending[0].worldSign = WorldDeterminantSign(node);

    while (!pending.empty()) {
        if (WorkExceeded()) {
            AbandonVisits(pending);
            return false;
        }
        NodeVisit& visit = pending.back();
        if (!visit.begun) {
            // A joint is left out with everything below it.
            if (visit.node->IsJoint()) {
                if (visit.viaInstance) instanceGuard_.LeaveInstance();
                pending.pop_back();
                continue;
            }
            BeginVisit(visit);
        }
        if (ReadInstances(visit, pending)) continue;
        EndVisit(pending.back(), objects, pending);
    }
    return true;
}

// The pass fails; leave the walk's state as a finished walk would.
void SceneReaderCore::AbandonVisits(const std::vector<NodeVisit>& pending) {
    for (const NodeVisit& left : pending) {
        if (left.begun) instanceGuard_.Leave();
        if (left.viaInstance) instanceGuard_.LeaveInstance();
    }
}

bool SceneReaderCore::ReadInstances(NodeVisit& visit, std::vector<NodeVisit>& pending) {
    const FCDSceneNode* node = visit.node;
    while (visit.nextInstance < node->GetInstanceCount()) {
        const FCDEntityInstance* instance = node->GetInstance(visit.nextInstance++);
        if (instance == nullptr) continue;
        if (instance->GetEntityType() == FCDEntity::SCENE_NODE) {
            if (FollowNodeInstance(visit, instance, pending)) return true;
        } else if (IsMeshInstance(instance)) {
            ReadMeshInstance(visit, instance);
        } else if (instance->GetEntityType() == FCDEntity::GEOMETRY ||
                   instance->GetEntityType() == FCDEntity::CONTROLLER) {
            // Splines, convex meshes and B-reps hold nothing the host draws: read only to say so.
            ReadGeometryOf(instance, visit.object, false, visit.world);
        }
    }
    return false;
}

bool SceneReaderCore::FollowNodeInstance(const NodeVisit& visit, const FCDEntityInstance* instance,
                                         std::vector<NodeVisit>& pending) {
    const auto* target = dynamic_cast<const FCDSceneNode*>(instance->GetEntity());
    if (!instanceGuard_.EnterInstance(target)) return false;
    NodeVisit next;
    next.node = target;
    next.parentObject = visit.parentObject;
    next.hasParentMatrix = true;
    next.parentMatrix = visit.hasParentMatrix ? Multiply(visit.local, visit.parentMatrix) : visit.local;
    next.viaInstance = true;
    next.hasParentWorld = true;
    next.parentWorld = visit.world;
    // Placed under the instancing node, not under the library node's own parents: it mirrors as that
    // placement does.
    next.worldSign = visit.worldSign * DeterminantSign(target->ToMatrix());
    pending.push_back(std::move(next));  // `visit` is not used past this point
    return true;
}

void SceneReaderCore::ReadMeshInstance(NodeVisit& visit, const FCDEntityInstance* instance) {
    const FCDSkinController* skin = SkinOf(instance);
    if (skin == nullptr) {
        ReadGeometryOf(instance, visit.object, visit.worldSign < 0, visit.world);
        return;
    }
    // A skin sits where its joints put it, the sum of weight x joint world x inverse bind x bind shape x
    // vertex, and in its bind pose at bind shape x vertex in world space: the transform of the node that
    // instantiates it does not apply, and its winding follows the bind shape, in every layout.
    const bool mirrored = DeterminantSign(skin->GetBindShapeTransform()) < 0;
    if (importType_ != MergedWorld) {
        ReadGeometryOf(instance, visit.object, mirrored, visit.world);
        return;
    }
    NodeVisit::SkinnedRange range;
    range.begin = visit.object.vertices.size();
    ReadGeometryOf(instance, visit.object, mirrored, visit.world);
    range.end = visit.object.vertices.size();
    visit.skinnedRanges.push_back(range);
}

void SceneReaderCore::BeginVisit(NodeVisit& visit) {
    visit.begun = true;
    const FCDSceneNode* node = visit.node;
    instanceGuard_.Enter(node);
    visit.pivot = IsPivotNode(node);

    ImportedObject& object = visit.object;
    object.name = node->GetName();
    object.mirrored = visit.worldSign < 0;
    if (importType_ != MergedWorld) {
        uint32_t hash = NameHash(object.name);
        if (NameGiven(hash, object.name)) {
            // Candidates always grow from the node's own name.
            std::string candidate;
            int attempts = 0;
            do {
                const uint32_t suffix =
                    attempts < kRandomSuffixAttempts ? NextNameSuffix(nameRandomState_) : nameCounter_++;
                ++attempts;
                candidate = object.name + "_" + std::to_string(suffix);
                hash = NameHash(candidate);
            } while (NameGiven(hash, candidate));
            object.name = candidate;
        }
        nameRegistry_[hash].push_back(object.name);
    }
    visit.local = ConvertedLocal(node);
    visit.world = visit.hasParentWorld ? Multiply(visit.local, visit.parentWorld) : visit.local;
}

void SceneReaderCore::EndVisit(NodeVisit& visit, std::vector<ImportedObject>& objects,
                               std::vector<NodeVisit>& pending) {
    const FCDSceneNode* node = visit.node;
    if (!visit.kept) {
        visit.kept = true;
        const bool pivotPlacement = visit.pivot && importType_ == SeparateObjects;
        visit.placement =
            visit.hasParentMatrix && !pivotPlacement ? Multiply(visit.local, visit.parentMatrix) : visit.local;
        // Every instance of a mesh is a copy of its own: count them all. A vertex per corner, however
        // the corners share records, so that the budget never depends on how they were read.
        ChargeWork(4 * visit.object.triangles.size());
        KeepObject(visit, objects);
    }

    while (visit.nextChild < node->GetChildrenCount()) {
        const FCDSceneNode* child = node->GetChild(visit.nextChild++);
        if (child == nullptr) continue;
        NodeVisit next;
        next.node = child;
        next.worldSign = visit.worldSign * DeterminantSign(child->ToMatrix());
        next.hasParentWorld = true;
        next.parentWorld = visit.world;
        if (importType_ == Hierarchy) {
            ImportedObject* standsFor = nullptr;
            ImportedObject* parentObject = visit.parentObject;
            if (parentObject == nullptr) standsFor = objects.empty() ? nullptr : &objects.front();
            else if (!parentObject->children.empty()) standsFor = &parentObject->children.back();
            // Without a parent object the child's own object would have nowhere to go.
            if (standsFor == nullptr) continue;
            next.parentObject = standsFor;
        } else {
            next.hasParentMatrix = true;
            next.parentMatrix = visit.placement;
        }
        pending.push_back(std::move(next));  // `visit` is not used past this point
        return;
    }
    instanceGuard_.Leave();
    if (visit.viaInstance) instanceGuard_.LeaveInstance();
    pending.pop_back();
}

void SceneReaderCore::KeepObject(NodeVisit& visit, std::vector<ImportedObject>& objects) {
    ImportedObject& object = visit.object;
    const D3DXMATRIX& placement = visit.placement;
    switch (importType_) {
        case MergedWorld: {
            size_t placed = 0;
            for (const NodeVisit::SkinnedRange& range : visit.skinnedRanges) {
                TransformVertices(object, placed, range.begin, placement);
                PoseSkinnedVertices(object, range.begin, range.end, placement);
                placed = range.end;
            }
            TransformVertices(object, placed, object.vertices.size(), placement);
            for (ImportedObject& child : object.children) TransformObject(child, placement);
            if (objects.empty()) {
                object.placements.push_back(placement);
                objects.push_back(std::move(object));
            } else {
                MergeObject(objects.front(), object);
            }
            break;
        }
        case SeparateObjects:
            if (visit.pivot) {
                // A pivot without a parent matrix could only be the scene root: it sits at the origin.
                object.placements.push_back(visit.hasParentMatrix ? visit.parentMatrix : D3DXMATRIX::Identity());
                object.pivotMatrix = placement;
                object.hasPivot = true;
            } else {
                object.placements.push_back(placement);
            }
            if (!object.vertices.empty()) objects.push_back(std::move(object));
            break;
        case SharedInstances: {
            object.placements.push_back(placement);
            bool shared = false;
            for (ImportedObject& existing : objects) {
                if (existing.SameContent(object)) {
                    existing.placements.push_back(placement);
                    shared = true;
                    break;
                }
            }
            if (!shared && !object.vertices.empty()) objects.push_back(std::move(object));
            break;
        }
        default: {  // Hierarchy
            object.placements.push_back(placement);
            SampleAnimation(visit.node, object.keyFrames);
            ImportedObject* parentObject = visit.parentObject;
            if (parentObject != nullptr && objects.empty()) parentObject->children.push_back(object);
            else if (parentObject != nullptr) parentObject->children.push_back(std::move(object));
            if (objects.empty()) objects.push_back(std::move(object));
            break;
        }
    }
    visit.object = ImportedObject{};
}

void SceneReaderCore::ReadGeometryOf(const FCDEntityInstance* instance, ImportedObject& object, bool mirrored,
                                     const D3DXMATRIX& holderWorld) {
    // Positions and normals are written in the geometry's own unit and up axis.
    const FCDEntity* geometry = instance->GetEntity();
    if (const auto* controller = dynamic_cast<const FCDController*>(geometry)) geometry = controller->GetBaseGeometry();
    geometryFrame_ = FrameOf(geometry);
    readingGeometry_ = true;
    ReadInstanceGeometry(*this, instance, object, mirrored, holderWorld);
    readingGeometry_ = false;
}
