#include <algorithm>
#include <string>
#include <vector>

#include "platform/fcollada/FCollada.h"
#include "reader/node_instance_guard.h"
#include "reader/reading_context.h"
#include "reader/scene_walk.h"

namespace {

constexpr uint32_t kMaxInfluences = 4;

const FCDSceneNode* FirstParentOf(const FCDSceneNode* node) { return node != nullptr ? node->GetParent(0) : nullptr; }

bool IsIdentity(const D3DXMATRIX& m) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            if (m.m[r][c] != (r == c ? 1.0f : 0.0f)) return false;
        }
    }
    return true;
}

D3DXMATRIX Multiply(const D3DXMATRIX& first, const D3DXMATRIX& second) {
    D3DXMATRIX out;
    D3DXMatrixMultiply(&out, &first, &second);
    return out;
}

const FCDSceneNode* TopOf(const FCDSceneNode* node) {
    while (node != nullptr && node->GetParent(0) != nullptr) node = node->GetParent(0);
    return node;
}

// A bone that hangs from the root bone is the top of a skeleton. The ordinary nodes above it are no
// bones, so it carries the world they give it (rest and keys alike); otherwise the skeleton, and the
// mesh in its bind pose, would sit where those nodes' transforms leave it.
void PlaceTopBone(const D3DXMATRIX& world, ImportedBone& bone) {
    if (IsIdentity(world)) return;
    bone.localMatrix = Multiply(bone.localMatrix, world);
    for (KeyFrame& key : bone.keyFrames) {
        D3DXMATRIX local;
        D3DXMatrixTransformation(&local, nullptr, nullptr, &key.scale, nullptr, &key.rotation, &key.translation);
        const D3DXMATRIX placed = Multiply(local, world);
        (void)D3DXMatrixDecompose(&key.scale, &key.rotation, &key.translation, &placed);
    }
}

}  // namespace

bool InstancingWorld(ReadingContext& context, const FCDSceneNode* node, D3DXMATRIX& world) {
    FCDocument* const document = context.document;
    TreePlacements& placements = context.placements;
    const FCDSceneNode* root = document != nullptr ? document->GetVisualSceneInstance() : nullptr;
    const FCDSceneNode* top = TopOf(node);
    if (top == nullptr || top == root) return false;
    if (const auto known = placements.trees.find(top); known != placements.trees.end()) {
        if (known->second.first) world = known->second.second;
        return known->second.first;
    }
    const FCDSceneNode* const tree = top;
    if (!placements.placedByMade) {
        placements.placedByMade = true;
        for (const auto& placing : document->nodes.entities) {
            for (size_t i = 0; i < placing->GetInstanceCount(); ++i) {
                const FCDEntityInstance* instance = placing->GetInstance(i);
                if (instance == nullptr || instance->GetEntityType() != FCDEntity::SCENE_NODE) continue;
                if (const FCDSceneNode* target = NodeInstanceTarget(instance)) {
                    placements.placedBy[target].push_back(placing.get());
                }
            }
        }
    }
    // Up the chain of instances to the scene's own tree; instances that loop end it.
    std::vector<const FCDSceneNode*> tops;
    bool placed = false;
    while (top != nullptr && top != root && tops.size() < kNodeInstanceNestingLimit &&
           std::find(tops.begin(), tops.end(), top) == tops.end()) {
        tops.push_back(top);
        const auto found = placements.placedBy.find(top);
        if (found == placements.placedBy.end()) break;
        // The first that stands in the scene's own tree, else the first.
        const std::vector<const FCDSceneNode*>& placing = found->second;
        const FCDSceneNode* by = placing.front();
        for (const FCDSceneNode* candidate : placing) {
            if (TopOf(candidate) == root) {
                by = candidate;
                break;
            }
        }
        if (placing.size() > 1) {
            context.reports.Once("placed twice",
                                 "a node kept in a library is placed by more than one node instance, such as \"" +
                                     top->GetDaeId() + "\"; skins follow its first placement in the scene");
        }
        const D3DXMATRIX at = ConvertedWorld(context, by);
        world = placed ? Multiply(world, at) : at;
        placed = true;
        top = TopOf(by);
    }
    placements.trees[tree] = {placed, placed ? world : D3DXMATRIX::Identity()};
    return placed;
}

FCDSkinController* SkinOf(const FCDEntityInstance* instance) {
    if (instance->GetEntityType() != FCDEntity::CONTROLLER) return nullptr;
    const auto* controller = dynamic_cast<const FCDController*>(instance->GetEntity());
    return controller != nullptr ? controller->FindSkinController() : nullptr;
}

// Bone list: the root bone, then artificial bones for joint nodes above the skin's root joints that
// the skin does not use, then one bone per joint of the instance. The offset is the first joint's bone.
bool ExtractSkin(ReadingContext& context, const FCDControllerInstance* instance, ImportedObject& object,
                 int32_t& boneOffset, const D3DXMATRIX& holderWorld) {
    const AxisFrame documentFrame = context.settings.DocumentFrame();
    if (instance == nullptr) return false;
    FCDSkinController* skin = SkinOf(instance);
    if (skin == nullptr) return false;

    // The skeleton's tops stand where the scene puts them, undoing the placement they hang below.
    D3DXMATRIX unplaced = D3DXMATRIX::Identity();
    if (!IsIdentity(holderWorld) && D3DXMatrixInverse(&unplaced, nullptr, &holderWorld) == nullptr) {
        unplaced = D3DXMATRIX::Identity();
        context.reports.Once("flat skin holder",
                             "a node holding a skin (such as \"" + instance->GetEntity()->GetDaeId() +
                                 "\") flattens an axis: its transform cannot be undone, and it moves the skin");
    }
    // What the nodes above a skeleton's top give it: their world, where the scene places them.
    auto above = [&](const FCDSceneNode* node) {
        D3DXMATRIX world = D3DXMATRIX::Identity();
        const FCDSceneNode* parent = FirstParentOf(node);
        if (parent != nullptr) world = ConvertedWorld(context, parent);
        D3DXMATRIX placing = D3DXMATRIX::Identity();
        if (node != nullptr && InstancingWorld(context, node, placing))
            world = parent != nullptr ? Multiply(world, placing) : placing;
        return IsIdentity(unplaced) ? world : Multiply(world, unplaced);
    };

    // The host's skinned vertices hold four influences: the four largest are kept, in their proportions.
    size_t reduced = 0;
    for (size_t v = 0; v < skin->GetInfluenceCount(); ++v) {
        const FCDSkinControllerVertex* influence = skin->GetVertexInfluence(v);
        if (influence != nullptr && influence->GetPairCount() > kMaxInfluences) ++reduced;
    }
    if (reduced > 0)
        context.reports.Once(
            "more than four influences",
            "the controller \"" + instance->GetEntity()->GetDaeId() + "\" has " + std::to_string(reduced) +
                " vertices with more than four joint influences (other skins may too): the host holds four, "
                "so each such vertex keeps its four largest, scaled to add up to one");
    skin->ReduceInfluences(kMaxInfluences, 0.0f);
    object.bindShapeMatrix = ConvertMatrix(MatrixFromCollada(skin->GetBindShapeTransform()), documentFrame);

    // A joint whose node does not resolve has no parent, so it counts as a root joint.
    const size_t jointCount = instance->GetJointCount();
    std::vector<size_t> rootJoints;
    for (size_t i = 0; i < jointCount; ++i) {
        if (instance->FindJointIndex(FirstParentOf(instance->GetJoint(i))) == -1) rootJoints.push_back(i);
    }

    std::vector<int32_t> rootParentIndex(jointCount, 0);
    int32_t nextBone = 1;  // after the root bone
    for (const size_t joint : rootJoints) {
        std::vector<const FCDSceneNode*> ancestors;  // nearest first
        for (const FCDSceneNode* p = FirstParentOf(instance->GetJoint(joint)); p != nullptr && p->IsJoint();
             p = p->GetParent(0)) {
            ancestors.push_back(p);
        }
        // Each root joint repeats its ancestors' chain as bones of its own.
        if (!context.budget.Charge(ancestors.size())) return false;
        const int32_t k = static_cast<int32_t>(ancestors.size());
        const int32_t first = nextBone;
        nextBone += k;
        object.bones.resize(static_cast<size_t>(nextBone));
        for (int32_t t = 0; t < k; ++t) {
            const int32_t index = first + k - 1 - t;
            const FCDSceneNode* ancestor = ancestors[static_cast<size_t>(t)];
            ImportedBone bone;
            bone.name = "artifical_bone_" + std::to_string(index + 1);
            bone.localMatrix = ConvertMatrix(MatrixFromCollada(ancestor->ToMatrix()), documentFrame);
            bone.parentIndex = (t == k - 1) ? 0 : index - 1;
            SampleAnimation(context, ancestor, bone.keyFrames);
            if (bone.parentIndex == 0) PlaceTopBone(above(ancestor), bone);
            object.bones[static_cast<size_t>(index)] = std::move(bone);
        }
        // Without joints above it, a root joint hangs from the root bone, not from another skeleton.
        rootParentIndex[joint] = k > 0 ? nextBone - 1 : 0;
    }

    boneOffset = nextBone;
    object.bones.resize(static_cast<size_t>(nextBone) + jointCount);
    for (size_t j = 0; j < jointCount; ++j) {
        const FCDSceneNode* node = instance->GetJoint(j);
        ImportedBone bone;
        bone.name = "bone_" + std::to_string(j) + " (" + (node != nullptr ? node->GetName() : std::string{}) + ")";
        if (node != nullptr) bone.localMatrix = ConvertMatrix(MatrixFromCollada(node->ToMatrix()), documentFrame);
        // A joint that the skin's own joint list lacks keeps an identity inverse bind matrix.
        if (const FCDSkinControllerJoint* skinJoint = skin->GetJoint(j)) {
            bone.inverseBindMatrix = ConvertMatrix(MatrixFromCollada(skinJoint->GetBindPoseInverse()), documentFrame);
        }
        const int32_t parentJoint = instance->FindJointIndex(FirstParentOf(node));
        bone.parentIndex = parentJoint != -1 ? nextBone + parentJoint : rootParentIndex[j];
        SampleAnimation(context, node, bone.keyFrames);
        if (bone.parentIndex == 0) PlaceTopBone(above(node), bone);
        object.bones[static_cast<size_t>(nextBone) + j] = std::move(bone);
    }

    ImportedBone root;
    root.name = "Root bone";
    object.bones[0] = std::move(root);
    return true;
}

bool SkinWeightOf(const FCDSkinController* skin, uint32_t vertexIndex, int32_t boneOffset, SkinWeight& weight) {
    if (skin == nullptr || vertexIndex >= skin->GetInfluenceCount()) return false;
    const FCDSkinControllerVertex* influences = skin->GetVertexInfluence(vertexIndex);
    if (influences == nullptr) return false;
    const size_t jointCount = skin->GetJointCount();
    const size_t count = std::min<size_t>(influences->GetPairCount(), kMaxInfluences);
    for (size_t i = 0; i < count; ++i) {
        const FCDJointWeightPair* pair = influences->GetPair(i);
        // A pair naming no joint of the skin would point past the bone list: it leaves its slot empty.
        if (pair == nullptr || pair->jointIndex < 0 || static_cast<size_t>(pair->jointIndex) >= jointCount) {
            weight.boneIndices[i] = 0;
            weight.weights[i] = 0.0f;
            continue;
        }
        weight.boneIndices[i] = pair->jointIndex + boneOffset;
        weight.weights[i] = pair->weight;
    }
    return true;
}

int32_t AppendBones(ImportedObject& target, const ImportedObject& source) {
    const auto base = static_cast<int32_t>(target.bones.size());
    // Each bone's offset is bind shape x inverse bind: keep it under the target's bind shape.
    D3DXMATRIX fold = D3DXMATRIX::Identity();
    bool folding = !MatricesBitwiseEqual(target.bindShapeMatrix, source.bindShapeMatrix);
    if (folding) {
        D3DXMATRIX inverse;
        folding = D3DXMatrixInverse(&inverse, nullptr, &target.bindShapeMatrix) != nullptr;
        if (folding) fold = Multiply(inverse, source.bindShapeMatrix);
    }
    for (const ImportedBone& bone : source.bones) {
        ImportedBone copy = bone;
        if (copy.parentIndex != -1) copy.parentIndex += base;
        if (folding) copy.inverseBindMatrix = Multiply(fold, copy.inverseBindMatrix);
        target.bones.push_back(std::move(copy));
    }
    return base;
}
