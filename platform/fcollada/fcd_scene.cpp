// The scene graph: nodes of library_nodes and of the visual scenes, their transforms and
// instances, and the root of the instanced visual scene.

#include <cstring>
#include <unordered_map>

#include "platform/fcollada/fcd_external.h"
#include "platform/fcollada/fcd_stages.h"

namespace {

struct TransformKind {
    const char* element;
    FCDTransform::Type type;
    size_t valueCount;
};

constexpr TransformKind kTransforms[] = {
    {"matrix", FCDTransform::MATRIX, 16},  {"translate", FCDTransform::TRANSLATION, 3},
    {"rotate", FCDTransform::ROTATION, 4}, {"scale", FCDTransform::SCALE, 3},
    {"lookat", FCDTransform::LOOKAT, 9},   {"skew", FCDTransform::SKEW, 7},
};

struct InstanceKind {
    const char* element;
    FCDEntity::Type type;
};

constexpr InstanceKind kInstances[] = {
    {"instance_geometry", FCDEntity::GEOMETRY}, {"instance_controller", FCDEntity::CONTROLLER},
    {"instance_light", FCDEntity::LIGHT},       {"instance_camera", FCDEntity::CAMERA},
    {"instance_node", FCDEntity::SCENE_NODE},
};

struct PendingInstance {
    FCDEntityInstance* instance;
    pugi::xml_node element;
};

struct SceneBuilder {
    LoadContext& context;
    std::vector<PendingInstance> pending;

    void LoadTransform(FCDSceneNode& node, pugi::xml_node element, const TransformKind& kind) {
        auto transform = std::make_unique<FCDTransform>();
        transform->type = kind.type;
        transform->sid = element.attribute("sid").value();
        transform->values.reserve(kind.valueCount);
        if (!context.ReadFloatList(element, element.child_value(), transform->values) ||
            transform->values.size() != kind.valueCount) {
            context.Report(element,
                           std::string(kind.element) + " needs " + std::to_string(kind.valueCount) + " numbers");
            return;
        }
        node.transforms.push_back(std::move(transform));
    }

    void LoadMaterialBindings(FCDGeometryInstance& instance, pugi::xml_node element) {
        const pugi::xml_node common = element.child("bind_material").child("technique_common");
        for (const pugi::xml_node binding : common.children("instance_material")) {
            auto material = std::make_unique<FCDMaterialInstance>();
            material->symbol = binding.attribute("symbol").value();
            material->targetUri = binding.attribute("target").value();
            material->owner = &instance;
            const std::string_view id = fcd::LocalId(material->targetUri);
            if (fcd::IsExternalUri(material->targetUri)) {
                material->material = static_cast<FCDMaterial*>(
                    fcd::FindExternalEntity(context, material->targetUri, FCDEntity::MATERIAL, binding));
            } else if (!id.empty()) {
                material->material = context.document->materials.FindDaeId(std::string(id));
                if (!material->material) {
                    context.Report(binding, "material \"" + material->targetUri + "\" not found");
                }
            }
            for (const pugi::xml_node input : binding.children("bind_vertex_input")) {
                FCDMaterialInstanceBindVertexInput vertexInput;
                vertexInput.semantic = input.attribute("semantic").value();
                vertexInput.inputSemantic = input.attribute("input_semantic").value();
                vertexInput.inputSet = input.attribute("input_set").as_int(0);
                material->bindings.push_back(std::move(vertexInput));
            }
            instance.materialInstances.push_back(std::move(material));
        }
    }

    void LoadInstance(FCDSceneNode& node, pugi::xml_node element, FCDEntity::Type type) {
        std::unique_ptr<FCDEntityInstance> instance;
        if (type == FCDEntity::CONTROLLER) {
            auto controller = std::make_unique<FCDControllerInstance>();
            for (const pugi::xml_node skeleton : element.children("skeleton")) {
                controller->skeletonUris.emplace_back(fcd::Trim(skeleton.child_value()));
            }
            LoadMaterialBindings(*controller, element);
            instance = std::move(controller);
        } else if (type == FCDEntity::GEOMETRY) {
            auto geometry = std::make_unique<FCDGeometryInstance>();
            LoadMaterialBindings(*geometry, element);
            instance = std::move(geometry);
        } else {
            instance = std::make_unique<FCDEntityInstance>(type);
        }
        instance->reference.uri = element.attribute("url").value();
        instance->parent = &node;
        pending.push_back({instance.get(), element});
        node.instances.push_back(std::move(instance));
    }

    struct OpenNode {
        pugi::xml_node element;
        FCDSceneNode* node;
        pugi::xml_node next;  // the next child element to read
    };

    FCDSceneNode* StartNode(pugi::xml_node element, FCDSceneNode* parent, const FCDAsset* enclosing,
                            std::vector<OpenNode>& open) {
        auto created = std::make_unique<FCDSceneNode>();
        FCDSceneNode* node = created.get();
        fcd::ReadIdAndName(element, *node);
        node->sid = element.attribute("sid").value();
        node->isJoint = std::strcmp(element.attribute("type").value(), "JOINT") == 0;
        node->asset = fcd::EnclosedAsset(context, element, enclosing);
        context.document->nodes.Add(std::move(created));
        if (parent) {
            node->parents.push_back(parent);
            parent->children.push_back(node);
        }
        open.push_back({element, node, element.first_child()});
        return node;
    }

    // Trees of any depth: an explicit stack of the nodes being read instead of recursion, in the
    // same order (a child node is read where it stands among its parent's transforms and instances).
    FCDSceneNode* LoadNode(pugi::xml_node element, FCDSceneNode* parent, const FCDAsset* enclosing) {
        std::vector<OpenNode> open;
        FCDSceneNode* top = StartNode(element, parent, enclosing, open);
        while (!open.empty()) {
            const pugi::xml_node child = open.back().next;
            FCDSceneNode* node = open.back().node;
            if (!child) {
                ParseExtra(open.back().element, node->extra);
                open.pop_back();
                continue;
            }
            open.back().next = child.next_sibling();
            if (child.type() != pugi::node_element) continue;
            const char* name = child.name();
            if (std::strcmp(name, "node") == 0) {
                StartNode(child, node, node->asset, open);
                continue;
            }
            for (const TransformKind& kind : kTransforms) {
                if (std::strcmp(name, kind.element) == 0) LoadTransform(*node, child, kind);
            }
            for (const InstanceKind& kind : kInstances) {
                if (std::strcmp(name, kind.element) == 0) LoadInstance(*node, child, kind.type);
            }
        }
        return top;
    }

    FCDEntity* FindEntity(FCDEntity::Type type, std::string_view id) const {
        const std::string key(id);
        FCDocument& document = *context.document;
        switch (type) {
            case FCDEntity::GEOMETRY: return document.geometries.FindDaeId(key);
            case FCDEntity::CONTROLLER: return document.controllers.FindDaeId(key);
            case FCDEntity::LIGHT: return document.lights.FindDaeId(key);
            case FCDEntity::CAMERA: return document.cameras.FindDaeId(key);
            case FCDEntity::SCENE_NODE: {
                // Only a <node> can be instanced as one, not a visual scene's root.
                const pugi::xml_node element = context.FindById(std::string("#") + key);
                return element && std::strcmp(element.name(), "node") == 0 ? document.nodes.FindDaeId(key) : nullptr;
            }
            default: return nullptr;
        }
    }

    void ResolveInstances() {
        for (const PendingInstance& entry : pending) {
            FCDEntityReference& reference = entry.instance->reference;
            const std::string_view id = fcd::LocalId(reference.uri);
            if (fcd::IsExternalUri(reference.uri)) {
                reference.entity =
                    fcd::FindExternalEntity(context, reference.uri, entry.instance->GetEntityType(), entry.element);
                continue;
            }
            if (id.empty()) {
                if (fcd::Trim(reference.uri).empty()) context.Report(entry.element, "instance without a URL");
                continue;
            }
            reference.entity = FindEntity(entry.instance->GetEntityType(), id);
            if (!reference.entity) context.Report(entry.element, "\"" + reference.uri + "\" not found");
        }
    }

    // Node instances must not form a cycle and must not chain more than kMaxNodeInstanceChain node
    // instances deep (nesting of ordinary child nodes does not count): walks over the scene graph
    // follow them. The offending instance is left unresolved. The reader's walks bound what each pass
    // expands further; reader/node_instance_guard.h says why the two bounds differ.
    void CutInstanceCycles() {
        std::unordered_map<const FCDEntityInstance*, pugi::xml_node> elements;
        for (const PendingInstance& entry : pending) {
            if (entry.instance->GetEntityType() == FCDEntity::SCENE_NODE)
                elements.emplace(entry.instance, entry.element);
        }
        enum State : uint8_t { kNew, kOpen, kDone };
        struct Info {
            State state = kNew;
            int height = 0;  // the most node instances on a path down from the node
        };
        std::unordered_map<const FCDSceneNode*, Info> info;
        struct Frame {
            FCDSceneNode* node;
            size_t edge;  // children first, then instances
        };
        auto target = [](const FCDSceneNode* node, size_t edge, FCDEntityInstance** via) -> FCDSceneNode* {
            *via = nullptr;
            if (edge < node->children.size()) return node->children[edge];
            FCDEntityInstance* instance = node->instances[edge - node->children.size()].get();
            if (instance->GetEntityType() != FCDEntity::SCENE_NODE || !instance->GetEntity()) return nullptr;
            *via = instance;
            return static_cast<FCDSceneNode*>(instance->GetEntity());
        };
        auto cut = [&](FCDEntityInstance* instance, const std::string& why) {
            context.Report(elements[instance], "instance_node \"" + instance->reference.uri + "\" " + why);
            instance->reference.entity = nullptr;
        };
        for (const auto& start : context.document->nodes.entities) {
            if (info[start.get()].state != kNew) continue;
            std::vector<Frame> stack{{start.get(), 0}};
            info[start.get()].state = kOpen;
            while (!stack.empty()) {
                Frame& frame = stack.back();
                FCDSceneNode* node = frame.node;
                if (frame.edge == node->children.size() + node->instances.size()) {
                    info[node].state = kDone;
                    stack.pop_back();
                    if (!stack.empty()) {
                        // Account for the edge that led here, now that its height is known.
                        Frame& parentFrame = stack.back();
                        FCDEntityInstance* via = nullptr;
                        target(parentFrame.node, parentFrame.edge - 1, &via);
                        const int height = info[node].height + (via ? 1 : 0);
                        if (via && height > fcd::kMaxNodeInstanceChain) {
                            cut(via, "chains node instances too deep");
                        } else {
                            int& parentHeight = info[parentFrame.node].height;
                            parentHeight = std::max(parentHeight, height);
                        }
                    }
                    continue;
                }
                FCDEntityInstance* via = nullptr;
                FCDSceneNode* next = target(node, frame.edge++, &via);
                if (!next) continue;
                Info& nextInfo = info[next];
                if (nextInfo.state == kOpen) {
                    if (via) cut(via, "instances a node that contains it");
                } else if (nextInfo.state == kDone) {
                    const int height = nextInfo.height + (via ? 1 : 0);
                    if (via && height > fcd::kMaxNodeInstanceChain) {
                        cut(via, "chains node instances too deep");
                    } else {
                        int& nodeHeight = info[node].height;
                        nodeHeight = std::max(nodeHeight, height);
                    }
                } else {
                    nextInfo.state = kOpen;
                    stack.push_back({next, 0});
                }
            }
        }
    }
};

}  // namespace

namespace fcd {

void LoadSceneGraph(LoadContext& context) {
    SceneBuilder builder{context, {}};
    FCDocument& document = *context.document;

    for (const pugi::xml_node library : context.root.children("library_nodes")) {
        const FCDAsset* asset = EnclosedAsset(context, library, nullptr);
        for (const pugi::xml_node element : library.children("node")) builder.LoadNode(element, nullptr, asset);
    }
    std::unordered_map<std::string_view, FCDSceneNode*> sceneRoots;
    FCDSceneNode* firstRoot = nullptr;
    size_t sceneCount = 0;
    for (const pugi::xml_node library : context.root.children("library_visual_scenes")) {
        const FCDAsset* libraryAsset = EnclosedAsset(context, library, nullptr);
        for (const pugi::xml_node scene : library.children("visual_scene")) {
            // The scene itself becomes a node without transforms above its top-level nodes.
            auto created = std::make_unique<FCDSceneNode>();
            FCDSceneNode* root = created.get();
            fcd::ReadIdAndName(scene, *root);
            root->asset = EnclosedAsset(context, scene, libraryAsset);
            document.nodes.Add(std::move(created));
            for (const pugi::xml_node element : scene.children("node")) builder.LoadNode(element, root, root->asset);
            ParseExtra(scene, root->extra);
            if (!root->daeId.empty()) sceneRoots.emplace(scene.attribute("id").value(), root);
            if (!firstRoot) firstRoot = root;
            ++sceneCount;
        }
    }
    builder.ResolveInstances();
    builder.CutInstanceCycles();
    AssignEntityAssets(context);

    const pugi::xml_node sceneElement = context.root.child("scene");
    const pugi::xml_node instance = sceneElement.child("instance_visual_scene");
    document.sceneNamesVisualScene = static_cast<bool>(instance);
    if (!instance) {
        // Without a <scene>, the document's first visual scene is the one shown.
        document.visualSceneRoot = firstRoot;
        return;
    }
    const std::string_view url = instance.attribute("url").value();
    // Exporters that leave the scene's id empty write url="#": an empty fragment can only mean a scene
    // of this document, taken to be its only one (or its first).
    if (Trim(url) == "#" && firstRoot != nullptr) {
        document.visualSceneRoot = firstRoot;
        const std::string shown = firstRoot->daeId.empty() ? "without an id" : "\"" + firstRoot->daeId + "\"";
        context.Report(instance, "visual scene \"#\" names no id; " +
                                     (sceneCount == 1 ? "the document's only visual scene (" + shown + ") is shown"
                                                      : "the first of its " + std::to_string(sceneCount) +
                                                            " visual scenes (" + shown + ") is shown"));
        return;
    }
    const auto found = sceneRoots.find(LocalId(url));
    if (found == sceneRoots.end()) {
        if (!LocalId(url).empty() || Trim(url).empty() || Trim(url) == "#")
            context.Report(instance, "visual scene \"" + std::string(url) + "\" not found");
        return;
    }
    document.visualSceneRoot = found->second;
}

}  // namespace fcd
