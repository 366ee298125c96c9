// The objects pass: the scene walk (scene_walk.h) with a visitor that turns scene nodes into objects
// in one of the four import layouts.

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/fcollada/FCollada.h"
#include "reader/collada_scene_reader.h"
#include "reader/reading_context.h"
#include "reader/scene_walk.h"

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

// The names given in one objects pass, bucketed by their hash (distinct names often share one), and
// the source of renaming suffixes. Restarted every pass, so that names repeat between imports.
class NameRegistry {
public:
    // The node's name where no earlier node took it, else the name with a suffix that none did:
    // random ones first, then counted ones (past the 0..32767 range) once they keep colliding.
    std::string Give(const std::string& name) {
        uint32_t hash = NameHash(name);
        std::string given = name;
        if (Given(hash, name)) {
            // Candidates always grow from the node's own name.
            int attempts = 0;
            do {
                const uint32_t suffix = attempts < kRandomSuffixAttempts ? NextNameSuffix(randomState_) : counter_++;
                ++attempts;
                given = name + "_" + std::to_string(suffix);
                hash = NameHash(given);
            } while (Given(hash, given));
        }
        registry_[hash].push_back(given);
        return given;
    }

private:
    bool Given(uint32_t hash, const std::string& name) const {
        const auto bucket = registry_.find(hash);
        if (bucket == registry_.end()) return false;
        for (const std::string& given : bucket->second) {
            if (given == name) return true;
        }
        return false;
    }

    std::map<uint32_t, std::vector<std::string>> registry_;
    uint32_t randomState_ = kNameRandomSeed;
    uint32_t counter_ = 32768;
};

// The objects pass as the walk's visitor. A node instance is followed (to the end of its subtree)
// before the node's own object is kept, as in a recursive walk.
class ObjectsVisitor {
public:
    // One node of the walk: what the recursive description of the walk keeps in a call.
    struct Visit {
        ImportedObject* parentObject = nullptr;
        bool hasParentMatrix = false;
        D3DXMATRIX parentMatrix = D3DXMATRIX::Identity();
        int worldSign = 1;  // determinant sign of the node's document-space world transform
        // The world of the node the walk reached this one from (its parent, or the node instancing it), in
        // host conventions: every layout places the node's object there, each in its own way.
        bool hasParentWorld = false;
        D3DXMATRIX parentWorld = D3DXMATRIX::Identity();

        bool pivot = false;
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

    ObjectsVisitor(ReadingContext& context, std::vector<ImportedObject>& objects)
        : context_(context), importType_(context.settings.importType), objects_(objects) {}

    // Past the root, a walk stops early only when the work budget runs out.
    bool Stopped() const { return context_.budget.Exceeded(); }

    // A node's name and local matrix, before its instances are read. A joint is left out with
    // everything below it.
    bool Enter(const FCDSceneNode* node, Visit& visit) {
        if (node->IsJoint()) return false;
        visit.pivot = IsPivotNode(node);
        ImportedObject& object = visit.object;
        object.name = node->GetName();
        object.mirrored = visit.worldSign < 0;
        if (importType_ != MergedWorld) object.name = names_.Give(object.name);
        visit.local = ConvertedLocal(context_, node);
        visit.world = visit.hasParentWorld ? Multiply(visit.local, visit.parentWorld) : visit.local;
        return true;
    }

    Visit ThroughInstance(const FCDSceneNode*, const Visit& visit, const FCDSceneNode* target) const {
        Visit next;
        next.parentObject = visit.parentObject;
        next.hasParentMatrix = true;
        next.parentMatrix = visit.hasParentMatrix ? Multiply(visit.local, visit.parentMatrix) : visit.local;
        next.hasParentWorld = true;
        next.parentWorld = visit.world;
        // Placed under the instancing node, not under the library node's own parents: it mirrors as that
        // placement does.
        next.worldSign = visit.worldSign * DeterminantSign(target->ToMatrix());
        return next;
    }

    void Instance(const FCDSceneNode*, Visit& visit, const FCDEntityInstance* instance) {
        if (IsMeshInstance(instance)) {
            ReadMeshInstance(visit, instance);
        } else if (instance->GetEntityType() == FCDEntity::GEOMETRY ||
                   instance->GetEntityType() == FCDEntity::CONTROLLER) {
            // Splines, convex meshes and B-reps hold nothing the host draws: read only to say so.
            ReadInstanceGeometry(context_, instance, visit.object, false, visit.world);
        }
    }

    // After its instances: the node's object kept by the import type.
    void AfterInstances(const FCDSceneNode* node, Visit& visit) {
        const bool pivotPlacement = visit.pivot && importType_ == SeparateObjects;
        visit.placement =
            visit.hasParentMatrix && !pivotPlacement ? Multiply(visit.local, visit.parentMatrix) : visit.local;
        // Every instance of a mesh is a copy of its own: count them all. A vertex per corner, however
        // the corners share records, so that the budget never depends on how they were read.
        context_.budget.Charge(4 * visit.object.triangles.size());
        KeepObject(node, visit);
    }

    bool Child(const Visit& visit, const FCDSceneNode* child, Visit& next) const {
        next.worldSign = visit.worldSign * DeterminantSign(child->ToMatrix());
        next.hasParentWorld = true;
        next.parentWorld = visit.world;
        if (importType_ == Hierarchy) {
            ImportedObject* standsFor = nullptr;
            ImportedObject* parentObject = visit.parentObject;
            if (parentObject == nullptr) standsFor = objects_.empty() ? nullptr : &objects_.front();
            else if (!parentObject->children.empty()) standsFor = &parentObject->children.back();
            // Without a parent object the child's own object would have nowhere to go.
            if (standsFor == nullptr) return false;
            next.parentObject = standsFor;
        } else {
            next.hasParentMatrix = true;
            next.parentMatrix = visit.placement;
        }
        return true;
    }

private:
    // A mesh or skin instance read into the node's object; in the merged layout a skin keeps its bind shape.
    void ReadMeshInstance(Visit& visit, const FCDEntityInstance* instance) {
        const FCDSkinController* skin = SkinOf(instance);
        if (skin == nullptr) {
            ReadInstanceGeometry(context_, instance, visit.object, visit.worldSign < 0, visit.world);
            return;
        }
        // A skin sits where its joints put it, the sum of weight x joint world x inverse bind x bind shape x
        // vertex, and in its bind pose at bind shape x vertex in world space: the transform of the node that
        // instantiates it does not apply, and its winding follows the bind shape, in every layout.
        const bool mirrored = DeterminantSign(skin->GetBindShapeTransform()) < 0;
        if (importType_ != MergedWorld) {
            ReadInstanceGeometry(context_, instance, visit.object, mirrored, visit.world);
            return;
        }
        Visit::SkinnedRange range;
        range.begin = visit.object.vertices.size();
        ReadInstanceGeometry(context_, instance, visit.object, mirrored, visit.world);
        range.end = visit.object.vertices.size();
        visit.skinnedRanges.push_back(range);
    }

    void KeepObject(const FCDSceneNode* node, Visit& visit) {
        std::vector<ImportedObject>& objects = objects_;
        ImportedObject& object = visit.object;
        const D3DXMATRIX& placement = visit.placement;
        switch (importType_) {
            case MergedWorld: {
                size_t placed = 0;
                for (const Visit::SkinnedRange& range : visit.skinnedRanges) {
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
                SampleAnimation(context_, node, object.keyFrames);
                ImportedObject* parentObject = visit.parentObject;
                if (parentObject != nullptr && objects.empty()) parentObject->children.push_back(object);
                else if (parentObject != nullptr) parentObject->children.push_back(std::move(object));
                if (objects.empty()) objects.push_back(std::move(object));
                break;
            }
        }
        visit.object = ImportedObject{};
    }

    ReadingContext& context_;
    const int32_t importType_;
    std::vector<ImportedObject>& objects_;
    NameRegistry names_;
};

}  // namespace

CollectStatus ObjectsPass(ReadingContext& context, std::vector<ImportedObject>& objects) {
    objects.clear();
    // Without a visual scene there is nothing to import. A scene that cannot be found is reported by the
    // load; a document with none at all is said here when it holds what a scene would have placed.
    const FCDocument* document = context.document;
    const FCDSceneNode* root = document != nullptr ? document->GetVisualSceneInstance() : nullptr;
    if (root == nullptr) {
        if (document != nullptr && !document->sceneNamesVisualScene && document->HoldsSceneContent()) {
            context.reports.Say(
                "the document holds geometry, lights or cameras but no visual scene to place them: "
                "nothing is imported");
        }
        return CollectStatus::Collected;
    }
    if (root->IsJoint()) return CollectStatus::RootIsJoint;
    ObjectsVisitor visitor(context, objects);
    ObjectsVisitor::Visit first;
    first.worldSign = WorldDeterminantSign(root);
    if (!WalkScene(root, std::move(first), visitor, context.reports) || context.budget.Exceeded())
        return CollectStatus::PastWorkBudget;
    return CollectStatus::Collected;
}
