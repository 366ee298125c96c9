// The objects pass: a depth-first walk of the visual scene that turns scene nodes into objects
// in one of the four import layouts.

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/fcollada/FCollada.h"
#include "reader/collada_scene_reader.h"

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

bool IsMirrored(const FCDSceneNode* node) {
    const D3DXMATRIX world = MatrixFromCollada(node->CalculateWorldTransform());
    D3DXVECTOR3 scale{1, 1, 1};
    D3DXQUATERNION rotation{0, 0, 0, 1};
    D3DXVECTOR3 translation{0, 0, 0};
    D3DXMatrixDecompose(&scale, &rotation, &translation, &world);
    return scale.x < 0.0f || scale.y < 0.0f || scale.z < 0.0f;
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

bool ColladaSceneReader::NameGiven(uint32_t hash, const std::string& name) const {
    const auto bucket = nameRegistry_.find(hash);
    if (bucket == nameRegistry_.end()) return false;
    for (const std::string& given : bucket->second) {
        if (given == name) return true;
    }
    return false;
}

bool ColladaSceneReader::CollectObjects(std::vector<ImportedObject>& objects) {
    nameRegistry_.clear();
    nameRandomState_ = kNameRandomSeed;
    nameCounter_ = 32768;
    visitPath_.clear();
    instanceDepth_ = 0;
    instanceExpansions_ = 0;
    objects.clear();
    // Without a visual scene there is nothing to import.
    const FCDSceneNode* root = document_ != nullptr ? document_->GetVisualSceneInstance() : nullptr;
    if (root == nullptr) return true;
    return VisitNode(root, objects, nullptr, nullptr);
}

bool ColladaSceneReader::VisitNode(const FCDSceneNode* node, std::vector<ImportedObject>& objects,
                                   ImportedObject* parentObject, const D3DXMATRIX* parentMatrix) {
    if (node == nullptr || node->IsJoint()) return false;

    visitPath_.push_back(node);
    const bool mirrored = IsMirrored(node);
    const bool pivot = IsPivotNode(node);

    ImportedObject object;
    object.name = node->GetName();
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

    const D3DXMATRIX local = ConvertMatrix(MatrixFromCollada(node->ToMatrix()));
    for (size_t i = 0; i < node->GetInstanceCount(); ++i) {
        const FCDEntityInstance* instance = node->GetInstance(i);
        if (instance == nullptr) continue;
        if (instance->GetEntityType() == FCDEntity::SCENE_NODE) {
            const auto* target = dynamic_cast<const FCDSceneNode*>(instance->GetEntity());
            if (target == nullptr || instanceDepth_ >= kNodeInstanceNestingLimit ||
                instanceExpansions_ >= kNodeInstanceExpansionLimit)
                continue;
            bool cycle = false;
            for (const FCDSceneNode* onPath : visitPath_) cycle = cycle || onPath == target;
            if (cycle) continue;
            const D3DXMATRIX matrix = parentMatrix != nullptr ? Multiply(local, *parentMatrix) : local;
            ++instanceDepth_;
            ++instanceExpansions_;
            VisitNode(target, objects, parentObject, &matrix);
            --instanceDepth_;
        } else if (IsMeshInstance(instance)) {
            ReadInstanceGeometry(*this, instance, object, mirrored);
        }
    }

    const bool pivotPlacement = pivot && importType_ == SeparateObjects;
    const D3DXMATRIX placement =
        parentMatrix != nullptr && !pivotPlacement ? Multiply(local, *parentMatrix) : local;

    switch (importType_) {
    case MergedWorld:
        TransformObject(object, placement);
        if (objects.empty()) {
            object.placements.push_back(placement);
            objects.push_back(std::move(object));
        } else {
            MergeObject(objects.front(), object);
        }
        break;
    case SeparateObjects:
        if (pivot) {
            // A pivot without a parent matrix could only be the scene root: it sits at the origin.
            object.placements.push_back(parentMatrix != nullptr ? *parentMatrix : D3DXMATRIX::Identity());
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
        SampleAnimation(node, object.keyFrames);
        if (parentObject != nullptr && objects.empty()) parentObject->children.push_back(object);
        else if (parentObject != nullptr) parentObject->children.push_back(std::move(object));
        if (objects.empty()) objects.push_back(std::move(object));
        break;
    }
    }

    for (size_t i = 0; i < node->GetChildrenCount(); ++i) {
        const FCDSceneNode* child = node->GetChild(i);
        if (child == nullptr) continue;
        if (importType_ == Hierarchy) {
            ImportedObject* standsFor = nullptr;
            if (parentObject == nullptr) standsFor = objects.empty() ? nullptr : &objects.front();
            else if (!parentObject->children.empty()) standsFor = &parentObject->children.back();
            // Without a parent object the child's own object would have nowhere to go.
            if (standsFor == nullptr) continue;
            VisitNode(child, objects, standsFor, nullptr);
        } else {
            VisitNode(child, objects, nullptr, &placement);
        }
    }
    visitPath_.pop_back();
    return true;
}
