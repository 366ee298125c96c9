// Skin controllers: loading <library_controllers>, reducing influences, and binding controller
// instances to their skeleton nodes once the scene graph exists.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "platform/fcollada/fcd_load_context.h"
#include "platform/fcollada/fcd_source.h"
#include "platform/fcollada/fcd_stages.h"

using fcd::ColladaSourceData;
using fcd::FindInputSource;
using fcd::ReadColladaSource;

namespace {

// A skin's source may name a morph or another skin; a cycle of controllers must not hang the load.
constexpr int kMaxControllerChain = 32;

FCDGeometry* FollowToGeometry(const LoadContext& context, pugi::xml_node at, std::string_view uri) {
    for (int depth = 0; depth < kMaxControllerChain; ++depth) {
        const std::string_view id = fcd::LocalId(uri);
        if (FCDGeometry* geometry = id.empty() ? nullptr : context.document->geometries.FindDaeId(std::string(id))) {
            return geometry;
        }
        pugi::xml_node element = context.FindById(uri);
        if (!element || std::strcmp(element.name(), "controller") != 0) {
            context.Report(at, "controller source names no geometry: \"" + std::string(uri) + "\"");
            return nullptr;
        }
        pugi::xml_node inner = element.child("skin");
        if (!inner) inner = element.child("morph");
        if (!inner) {
            context.Report(element, "controller \"" + std::string(id) + "\" has neither skin nor morph");
            return nullptr;
        }
        uri = inner.attribute("source").value();
    }
    context.Report(at, "controller sources form a chain that does not end in a geometry");
    return nullptr;
}

void ReadJoints(const LoadContext& context, pugi::xml_node jointsElement, FCDSkinController& skin,
                std::string& jointSourceId) {
    ColladaSourceData names;
    ColladaSourceData matrices;
    bool hasNames = false;
    bool hasMatrices = false;
    for (pugi::xml_node input : jointsElement.children("input")) {
        const char* semantic = input.attribute("semantic").value();
        const bool isJoint = std::strcmp(semantic, "JOINT") == 0;
        const bool isMatrix = std::strcmp(semantic, "INV_BIND_MATRIX") == 0;
        if (!isJoint && !isMatrix) continue;
        pugi::xml_node source = FindInputSource(context, input);
        if (!source) continue;
        if (isJoint && !hasNames) {
            hasNames = ReadColladaSource(context, source, names);
            if (hasNames && !names.holdsNames) {
                context.Report(source, "joint source holds numbers, not names");
                hasNames = false;
            }
            if (hasNames) jointSourceId = source.attribute("id").value();
        } else if (isMatrix && !hasMatrices) {
            hasMatrices = ReadColladaSource(context, source, matrices);
        }
    }
    if (!hasNames) {
        context.Report(jointsElement, "skin joints without a JOINT source");
        return;
    }

    skin.joints.resize(names.names.size());
    for (size_t i = 0; i < names.names.size(); ++i) {
        skin.joints[i].id = names.names[i];
        skin.joints[i].isIdRef = names.isIdRef;
    }
    if (!hasMatrices) {
        context.Report(jointsElement, "skin joints without an INV_BIND_MATRIX source");
        return;
    }
    if (matrices.stride != 16 || matrices.holdsNames) {
        context.Report(jointsElement, "INV_BIND_MATRIX source does not hold 16 values per joint");
        return;
    }
    if (matrices.count != skin.joints.size()) {
        context.Report(jointsElement, std::to_string(skin.joints.size()) + " joints but " +
                                          std::to_string(matrices.count) + " inverse bind matrices");
    }
    const size_t usable = std::min(matrices.count, skin.joints.size());
    for (size_t i = 0; i < usable; ++i) {
        skin.joints[i].bindPoseInverse = MatrixFromColladaValues(matrices.floats.data() + i * 16);
    }
}

void ReadVertexWeights(const LoadContext& context, pugi::xml_node weightsElement, FCDSkinController& skin,
                       const std::string& jointSourceId) {
    int64_t jointOffset = -1;
    int64_t weightOffset = -1;
    size_t tupleSize = 1;
    ColladaSourceData weights;
    bool hasWeights = false;
    // Joint indices of vertex_weights refer to its own JOINT source; when that is not the one of
    // <joints>, they are mapped by name.
    std::vector<int32_t> jointRemap;
    bool remapJoints = false;

    for (pugi::xml_node input : weightsElement.children("input")) {
        const char* semantic = input.attribute("semantic").value();
        uint64_t offset = 0;
        if (!fcd::ReadCount(input.attribute("offset"), 0, offset) || offset > kMaxInputOffset) {
            context.Report(input, "vertex_weights input offset out of range");
            return;
        }
        tupleSize = std::max(tupleSize, static_cast<size_t>(offset) + 1);
        if (std::strcmp(semantic, "JOINT") == 0) {
            jointOffset = static_cast<int64_t>(offset);
            const std::string_view named = fcd::LocalId(input.attribute("source").value());
            if (named.empty() || named != jointSourceId) {
                pugi::xml_node source = FindInputSource(context, input);
                ColladaSourceData names;
                if (!source || !ReadColladaSource(context, source, names)) return;
                if (!names.holdsNames) {
                    context.Report(source, "joint source holds numbers, not names");
                    return;
                }
                remapJoints = true;
                for (const std::string& name : names.names) {
                    int32_t found = -1;
                    for (size_t j = 0; j < skin.joints.size(); ++j) {
                        if (skin.joints[j].id == name) {
                            found = static_cast<int32_t>(j);
                            break;
                        }
                    }
                    jointRemap.push_back(found);
                }
            }
        } else if (std::strcmp(semantic, "WEIGHT") == 0) {
            weightOffset = static_cast<int64_t>(offset);
            pugi::xml_node source = FindInputSource(context, input);
            hasWeights = source && ReadColladaSource(context, source, weights) && !weights.holdsNames;
        }
    }
    if (jointOffset < 0 || weightOffset < 0 || !hasWeights) {
        context.Report(weightsElement, "vertex_weights needs a JOINT input and a WEIGHT input with numbers");
        return;
    }

    std::vector<uint32_t> vcount;
    std::vector<int32_t> v;
    if (!ParseUIntList(weightsElement.child("vcount").child_value(), vcount)) {
        context.Report(weightsElement, "vertex_weights vcount holds a value that is not a count");
    }
    if (!ParseIntList(weightsElement.child("v").child_value(), v)) {
        context.Report(weightsElement, "vertex_weights v holds a value that is not an index");
    }
    size_t vertexCount = vcount.size();
    if (weightsElement.attribute("count")) {
        const size_t declared = weightsElement.attribute("count").as_ullong(0);
        if (declared != vcount.size()) {
            context.Report(weightsElement, "vertex_weights count " + std::to_string(declared) + " but " +
                                               std::to_string(vcount.size()) + " vcount entries");
        }
        vertexCount = std::min(declared, vcount.size());
    }

    skin.influences.assign(vertexCount, FCDSkinControllerVertex{});
    bool badJoint = false;
    bool badWeight = false;
    size_t tuple = 0;
    for (size_t vertex = 0; vertex < vertexCount; ++vertex) {
        const size_t pairs = vcount[vertex];
        if (pairs > (v.size() / tupleSize) - std::min(tuple, v.size() / tupleSize)) {
            context.Report(weightsElement,
                           "vertex_weights v ends before vertex " + std::to_string(vertex) + "'s influences");
            return;
        }
        for (size_t k = 0; k < pairs; ++k, ++tuple) {
            const int32_t* entry = v.data() + tuple * tupleSize;
            int32_t joint = entry[jointOffset];
            const int32_t weightIndex = entry[weightOffset];
            if (joint == -1) continue;  // the bind shape itself: nothing to deform
            if (remapJoints) {
                joint = joint >= 0 && static_cast<size_t>(joint) < jointRemap.size() ? jointRemap[joint] : -2;
            }
            if (joint < 0 || static_cast<size_t>(joint) >= skin.joints.size()) {
                badJoint = true;
                continue;
            }
            if (weightIndex < 0 || static_cast<size_t>(weightIndex) >= weights.count) {
                badWeight = true;
                continue;
            }
            skin.influences[vertex].pairs.push_back(
                FCDJointWeightPair{joint, weights.floats[static_cast<size_t>(weightIndex) * weights.stride]});
        }
    }
    if (badJoint) context.Report(weightsElement, "vertex_weights names joints the skin does not have; skipped");
    if (badWeight) context.Report(weightsElement, "vertex_weights names weights its source does not have; skipped");
}

std::unique_ptr<FCDSkinController> ReadSkin(const LoadContext& context, pugi::xml_node skinElement) {
    auto skin = std::make_unique<FCDSkinController>();
    skin->target = FollowToGeometry(context, skinElement, skinElement.attribute("source").value());

    if (pugi::xml_node bindShape = skinElement.child("bind_shape_matrix")) {
        std::vector<float> values;
        context.ReadFloatList(bindShape, bindShape.child_value(), values);
        if (values.size() == 16) {
            skin->bindShapeTransform = MatrixFromColladaValues(values.data());
        } else {
            context.Report(bindShape, "bind_shape_matrix does not hold 16 numbers");
        }
    }

    std::string jointSourceId;
    if (pugi::xml_node joints = skinElement.child("joints")) {
        ReadJoints(context, joints, *skin, jointSourceId);
    } else {
        context.Report(skinElement, "skin without joints");
    }
    if (pugi::xml_node weights = skinElement.child("vertex_weights")) {
        ReadVertexWeights(context, weights, *skin, jointSourceId);
    } else {
        context.Report(skinElement, "skin without vertex_weights");
    }
    return skin;
}

// Depth-first, the start node included; nodes reached through instance_node are searched too.
FCDSceneNode* FindNodeBySid(FCDSceneNode* start, const std::string& sid) {
    if (start == nullptr) return nullptr;
    std::vector<FCDSceneNode*> stack{start};
    std::unordered_set<const FCDSceneNode*> visited;
    while (!stack.empty()) {
        FCDSceneNode* node = stack.back();
        stack.pop_back();
        if (node == nullptr || !visited.insert(node).second) continue;
        if (node->sid == sid) return node;
        for (size_t i = node->instances.size(); i-- > 0;) {
            const FCDEntityInstance* instance = node->instances[i].get();
            if (instance != nullptr && instance->GetEntityType() == FCDEntity::SCENE_NODE) {
                stack.push_back(dynamic_cast<FCDSceneNode*>(instance->GetEntity()));
            }
        }
        for (size_t i = node->children.size(); i-- > 0;) stack.push_back(node->children[i]);
    }
    return nullptr;
}

// The node a uri names among every node of the document ("#id" or "id").
FCDSceneNode* NodeById(const LoadContext& context, std::string_view uri) { return context.FindNode(uri); }

FCDSceneNode* ResolveJoint(const LoadContext& context, const FCDControllerInstance& instance,
                           const FCDSkinControllerJoint& joint) {
    if (joint.isIdRef) return NodeById(context, joint.id);
    for (FCDSceneNode* root : instance.skeletonRoots) {
        if (FCDSceneNode* node = FindNodeBySid(root, joint.id)) return node;
    }
    // Exporters often name no skeleton, or one that misses some joints: widen to the visual scene,
    // then to every node (library_nodes included), then read the name as an id.
    if (FCDSceneNode* node = FindNodeBySid(context.document->visualSceneRoot, joint.id)) return node;
    for (const auto& node : context.document->nodes.entities) {
        if (node->sid == joint.id) return node.get();
    }
    return NodeById(context, joint.id);
}

void BindControllerInstance(const LoadContext& context, const FCDSceneNode& owner, FCDControllerInstance& instance) {
    const pugi::xml_node at = context.FindById(owner.daeId);
    instance.skeletonRoots.clear();
    instance.joints.clear();
    for (const std::string& uri : instance.skeletonUris) {
        if (FCDSceneNode* root = NodeById(context, uri)) {
            instance.skeletonRoots.push_back(root);
        } else {
            context.Report(at, "skeleton \"" + uri + "\" names no node");
        }
    }
    const auto* controller = dynamic_cast<const FCDController*>(instance.GetEntity());
    const FCDSkinController* skin = controller != nullptr ? controller->FindSkinController() : nullptr;
    if (skin == nullptr) return;
    for (const FCDSkinControllerJoint& joint : skin->joints) {
        FCDSceneNode* node = ResolveJoint(context, instance, joint);
        if (node == nullptr) {
            context.Report(at, "joint \"" + joint.id + "\" of controller \"" + controller->daeId + "\" names no node");
        }
        instance.joints.push_back(node);
    }
}

template <class Entity>
void ResolveTargets(const LoadContext& context, FCDLibrary<Entity>& library) {
    for (const auto& entity : library.entities) {
        if (entity->targetUri.empty()) continue;
        FCDSceneNode* target = NodeById(context, entity->targetUri);
        if (target == nullptr) {
            context.Report(context.FindById(entity->daeId), "target \"" + entity->targetUri + "\" names no node");
            continue;
        }
        entity->targetNode = target;
        ++target->targetCount;
    }
}

}  // namespace

namespace fcd {

void LoadControllerLibrary(LoadContext& context) {
    // Morph bases and skin sources may name controllers that come later in the document: resolved once
    // all are read.
    std::vector<std::pair<FCDEntity**, std::string>> sourceTargets;
    for (pugi::xml_node library : context.root.children("library_controllers")) {
        for (pugi::xml_node element : library.children("controller")) {
            auto controller = std::make_unique<FCDController>();
            fcd::ReadIdAndName(element, *controller);
            ParseExtra(element, controller->extra);
            if (pugi::xml_node skin = element.child("skin")) {
                controller->skin = ReadSkin(context, skin);
                const std::string_view source = fcd::LocalId(skin.attribute("source").value());
                if (!source.empty()) sourceTargets.emplace_back(&controller->skin->sourceTarget, std::string(source));
            } else if (pugi::xml_node morph = element.child("morph")) {
                controller->morph = ReadMorph(context, morph);
                const char* source = morph.attribute("source").value();
                controller->morph->baseGeometry = FollowToGeometry(context, morph, source);
                // A base in another document is not followed: it stays unset.
                const std::string_view base = fcd::LocalId(source);
                if (!base.empty()) sourceTargets.emplace_back(&controller->morph->baseTarget, std::string(base));
            } else {
                context.Report(element, "controller \"" + controller->daeId + "\" has neither skin nor morph");
            }
            context.document->controllers.Add(std::move(controller));
        }
    }
    const FCDocument* document = context.document;
    for (auto& [target, id] : sourceTargets) {
        if (FCDGeometry* geometry = document->geometries.FindDaeId(id)) *target = geometry;
        else *target = document->controllers.FindDaeId(id);
    }
}

}  // namespace fcd

FCDSkinController* FCDController::FindSkinController() const {
    const FCDController* controller = this;
    for (int depth = 0; controller != nullptr && depth < kMaxControllerChain; ++depth) {
        if (controller->skin != nullptr) return controller->skin.get();
        const FCDEntity* base = controller->morph != nullptr ? controller->morph->baseTarget : nullptr;
        controller = base != nullptr && base->GetType() == FCDEntity::CONTROLLER
                         ? static_cast<const FCDController*>(base)
                         : nullptr;
    }
    return nullptr;
}

void FCDSkinController::ReduceInfluences(uint32_t maxInfluenceCount, float minimumWeight) {
    for (FCDSkinControllerVertex& vertex : influences) {
        std::vector<FCDJointWeightPair>& pairs = vertex.pairs;
        // Also drops weights that are not numbers, which would break the ordering below.
        std::erase_if(pairs,
                      [minimumWeight](const FCDJointWeightPair& pair) { return !(pair.weight >= minimumWeight); });
        std::stable_sort(pairs.begin(), pairs.end(),
                         [](const FCDJointWeightPair& a, const FCDJointWeightPair& b) { return a.weight > b.weight; });
        if (pairs.size() > maxInfluenceCount) pairs.resize(maxInfluenceCount);

        double sum = 0.0;
        for (const FCDJointWeightPair& pair : pairs) sum += pair.weight;
        // A sum already 1 within rounding is left alone, so reducing twice changes nothing.
        if (sum <= 0.0 || !std::isfinite(sum) || std::fabs(sum - 1.0) <= 1e-6) continue;
        for (FCDJointWeightPair& pair : pairs) pair.weight = static_cast<float>(pair.weight / sum);
    }
}

int32_t FCDControllerInstance::FindJointIndex(const FCDSceneNode* node) const {
    if (node == nullptr) return -1;
    for (size_t i = 0; i < joints.size(); ++i) {
        if (joints[i] == node) return static_cast<int32_t>(i);
    }
    return -1;
}

namespace fcd {

void ResolveSceneDependencies(LoadContext& context) {
    BuildMorphShapes(context);
    FCDocument* document = context.document;
    for (const auto& node : document->nodes.entities) {
        for (const auto& instance : node->instances) {
            if (auto* controllerInstance = dynamic_cast<FCDControllerInstance*>(instance.get())) {
                BindControllerInstance(context, *node, *controllerInstance);
            }
        }
    }
    ResolveTargets(context, document->lights);
    ResolveTargets(context, document->cameras);
}

}  // namespace fcd
