#include <vector>

#include "platform/fcollada/FCollada.h"
#include "reader/node_instance_guard.h"
#include "reader/reader_internal.h"

namespace {

// Degrees to radians with pi taken as 3.1415, as the host's light tools expect.
constexpr float kDegreesToRadians = 0.0174527802f;
constexpr float kLightRange = 10000.0f;

// The first instance of the node when it is of that kind and resolves to an entity of that kind.
const FCDEntity* FirstInstanceEntity(const FCDSceneNode* node, FCDEntity::Type kind) {
    if (node == nullptr || node->GetInstanceCount() == 0) return nullptr;
    const FCDEntityInstance* instance = node->GetInstance(0);
    if (instance == nullptr || instance->GetEntityType() != kind) return nullptr;
    const FCDEntity* entity = instance->GetEntity();
    if (entity == nullptr || entity->GetType() != kind) return nullptr;
    return entity;
}

D3DXMATRIX ConvertedWorld(const SceneReaderCore& reader, const FCDSceneNode* node) {
    return reader.ConvertedWorld(node);
}

// The converted position of an aim node; false (position untouched) without one.
bool PlaceTarget(const SceneReaderCore& reader, const FCDSceneNode* target, D3DXVECTOR3& position) {
    if (target == nullptr) return false;
    const D3DXMATRIX world = ConvertedWorld(reader, target);
    position = D3DXVECTOR3{world.m[3][0], world.m[3][1], world.m[3][2]};
    return true;
}

// A light or camera looks down its own -Z with +Y up, in the axes of its own asset, whatever the
// document's up axis; the host's looks down its +Z. The node's converted matrix turns the node's local
// axes with the world's (in a Z-up frame, the entity's -Z would become the host's -Y), so the turn from
// the host's view axes to the entity's goes before the node's matrix (and before each key): the mirror
// of Z, then the entity frame's axes in host terms. Identity in a Y-up frame.
D3DXMATRIX EntityAxesTurn(const AxisFrame& entityFrame) {
    D3DXMATRIX turn = D3DXMATRIX::Identity();
    switch (entityFrame.up) {
        case UpAxis::Y: break;
        case UpAxis::Z:
            // The view's +Z (the entity's -Z) becomes -Y, its +Y the host's +Z.
            turn.m[1][1] = 0.0f;
            turn.m[1][2] = 1.0f;
            turn.m[2][1] = -1.0f;
            turn.m[2][2] = 0.0f;
            break;
        case UpAxis::X:
            // The view's +Z stays +Z; its +Y (the entity's +Y) becomes -X, its +X the host's +Y.
            turn.m[0][0] = 0.0f;
            turn.m[0][1] = 1.0f;
            turn.m[1][0] = -1.0f;
            turn.m[1][1] = 0.0f;
            break;
    }
    return turn;
}

void TurnKeys(const D3DXMATRIX& turn, std::vector<KeyFrame>& keys) {
    for (KeyFrame& key : keys) {
        D3DXMATRIX local;
        D3DXMatrixTransformation(&local, nullptr, nullptr, &key.scale, nullptr, &key.rotation, &key.translation);
        D3DXMATRIX turned;
        D3DXMatrixMultiply(&turned, &turn, &local);
        (void)D3DXMatrixDecompose(&key.scale, &key.rotation, &key.translation, &turned);
    }
}

// The placement of a light or camera in its own axes.
D3DXMATRIX TurnedPlacement(const SceneReaderCore& reader, const FCDEntity* entity, const D3DXMATRIX& placement) {
    const D3DXMATRIX turn = EntityAxesTurn(reader.FrameOf(entity));
    if (MatricesBitwiseEqual(turn, D3DXMATRIX::Identity())) return placement;
    D3DXMATRIX turned;
    D3DXMatrixMultiply(&turned, &turn, &placement);
    return turned;
}

// The node's sampled keys in the light's or camera's own axes.
void SampleInEntityAxes(SceneReaderCore& reader, const FCDSceneNode* node, const FCDEntity* entity,
                        std::vector<KeyFrame>& keys) {
    reader.SampleAnimation(node, keys);
    const D3DXMATRIX turn = EntityAxesTurn(reader.FrameOf(entity));
    if (!MatricesBitwiseEqual(turn, D3DXMATRIX::Identity())) TurnKeys(turn, keys);
}

// One walk for lights or cameras, with an explicit stack so that trees of any depth cannot exhaust
// the call stack. A node outside any node instance is placed by its own world transform (inside
// ExtractLight / ExtractCamera). Below a node instance the records take the instancing placement:
// the node's converted local matrix times its placement along the walked path.
template <class Record, class Extract>
class EntityWalk {
public:
    EntityWalk(SceneReaderCore& reader, FCDEntity::Type kind, std::vector<Record>& out, Extract extract)
        : reader_(reader), kind_(kind), out_(out), extract_(extract) {}

    void Walk(const FCDSceneNode* root) {
        if (root == nullptr) return;
        stack_.push_back(Visit{root});
        while (!stack_.empty()) {
            Visit& visit = stack_.back();
            const FCDSceneNode* node = visit.node;
            if (!visit.begun) Begin(visit);
            if (Descend(stack_.back())) continue;
            Visit& done = stack_.back();
            if (done.nextChild < node->GetChildrenCount()) {
                const FCDSceneNode* child = node->GetChild(done.nextChild++);
                if (child == nullptr) continue;
                Visit next{child};
                next.underInstance = done.underInstance;
                if (done.underInstance) next.parentPlacement = done.placement;
                stack_.push_back(next);
                continue;
            }
            guard_.Leave();
            if (done.viaInstance) guard_.LeaveInstance();
            stack_.pop_back();
        }
    }

private:
    struct Visit {
        const FCDSceneNode* node = nullptr;
        bool underInstance = false;  // below a node instance: placed along the walked path
        bool viaInstance = false;    // reached through a node instance itself
        D3DXMATRIX parentPlacement = D3DXMATRIX::Identity();
        D3DXMATRIX placement = D3DXMATRIX::Identity();
        bool begun = false;
        bool placed = false;
        size_t nextInstance = 0;
        size_t nextChild = 0;
    };

    void Begin(Visit& visit) {
        visit.begun = true;
        guard_.Enter(visit.node);
        if (visit.underInstance) {
            const D3DXMATRIX local = reader_.ConvertedLocal(visit.node);
            D3DXMatrixMultiply(&visit.placement, &local, &visit.parentPlacement);
            visit.placed = true;
        }
    }

    // The node's own placement, computed only when a node instance needs it (not per node: a world
    // transform costs the depth of the tree).
    const D3DXMATRIX& Placement(Visit& visit) {
        if (!visit.placed) {
            visit.placement = ConvertedWorld(reader_, visit.node);
            visit.placed = true;
        }
        return visit.placement;
    }

    // Reads the node's remaining instances; true when one was a node instance now on the stack.
    bool Descend(Visit& visit) {
        const FCDSceneNode* node = visit.node;
        while (visit.nextInstance < node->GetInstanceCount()) {
            const FCDEntityInstance* instance = node->GetInstance(visit.nextInstance++);
            if (instance == nullptr) continue;
            if (instance->GetEntityType() == FCDEntity::SCENE_NODE) {
                const FCDEntity* entity = instance->GetEntityReference()->GetEntity();
                if (entity == nullptr || entity->GetType() != FCDEntity::SCENE_NODE) continue;
                const auto* referenced = static_cast<const FCDSceneNode*>(entity);
                if (!guard_.EnterInstance(referenced)) continue;
                Visit next{referenced};
                next.underInstance = true;
                next.viaInstance = true;
                next.parentPlacement = Placement(visit);
                stack_.push_back(next);
                return true;
            }
            if (instance->GetEntityType() == kind_) {
                Record record;
                if (!extract_(node, record)) continue;
                if (visit.underInstance) {
                    record.matrix = TurnedPlacement(reader_, instance->GetEntity(), visit.placement);
                }
                out_.push_back(record);
            }
        }
        return false;
    }

    SceneReaderCore& reader_;
    FCDEntity::Type kind_;
    std::vector<Record>& out_;
    Extract extract_;
    std::vector<Visit> stack_;
    NodeInstanceGuard guard_;
};

template <class Record, class Extract>
void CollectFromScene(SceneReaderCore& reader, FCDEntity::Type kind, std::vector<Record>& out, Extract extract) {
    out.clear();
    // A document without a visual scene has nothing to import.
    const FCDocument* document = reader.Document();
    const FCDSceneNode* root = document != nullptr ? document->GetVisualSceneInstance() : nullptr;
    if (root == nullptr) return;
    EntityWalk<Record, Extract> walk(reader, kind, out, extract);
    walk.Walk(root);
}

}  // namespace

CollectStatus SceneReaderCore::CollectLights(std::vector<ImportedLight>& lights) {
    auto extract = [this](const FCDSceneNode* node, ImportedLight& light) { return ExtractLight(node, light); };
    CollectFromScene(*this, FCDEntity::LIGHT, lights, extract);
    return WorkExceeded() ? CollectStatus::PastWorkBudget : CollectStatus::Collected;
}

CollectStatus SceneReaderCore::CollectCameras(std::vector<ImportedCamera>& cameras) {
    auto extract = [this](const FCDSceneNode* node, ImportedCamera& camera) { return ExtractCamera(node, camera); };
    CollectFromScene(*this, FCDEntity::CAMERA, cameras, extract);
    return WorkExceeded() ? CollectStatus::PastWorkBudget : CollectStatus::Collected;
}

bool SceneReaderCore::ExtractLight(const FCDSceneNode* node, ImportedLight& light) {
    const FCDEntity* entity = FirstInstanceEntity(node, FCDEntity::LIGHT);
    if (entity == nullptr) return false;
    const auto* source = static_cast<const FCDLight*>(entity);

    light.name = source->GetName();
    light.matrix = TurnedPlacement(*this, source, ConvertedWorld(node));
    light.attenuation = D3DXVECTOR3{source->GetConstantAttenuationFactor(), source->GetLinearAttenuationFactor(),
                                    source->GetQuadraticAttenuationFactor()};
    light.phi = source->GetOuterAngle() * kDegreesToRadians;
    light.theta = source->GetFallOffAngle() * kDegreesToRadians;
    light.falloff = source->GetFallOffExponent();
    light.range = kLightRange;
    SampleInEntityAxes(*this, node, source, light.keyFrames);

    light.hasTarget = PlaceTarget(*this, source->GetTargetNode(), light.targetPosition);

    // Only red, green and blue come from the document; the fourth components keep their defaults.
    const FMVector3& color = source->GetColor();
    auto setColor = [&color](Color4& out) {
        out.r = color.x;
        out.g = color.y;
        out.b = color.z;
    };
    const FCDLight::LightType kind = source->GetLightType();
    if (kind == FCDLight::AMBIENT) {
        light.type = 0;
        light.diffuse = Color4{0, 0, 0, 0};
        light.specular = Color4{0, 0, 0, 0};
        setColor(light.ambient);
    } else {
        light.type = kind == FCDLight::POINT ? 2 : kind == FCDLight::SPOT ? 1 : 0;
        setColor(light.diffuse);
        setColor(light.specular);
        light.ambient = Color4{0, 0, 0, 0};
    }
    return true;
}

bool SceneReaderCore::ExtractCamera(const FCDSceneNode* node, ImportedCamera& camera) {
    const FCDEntity* entity = FirstInstanceEntity(node, FCDEntity::CAMERA);
    if (entity == nullptr) return false;
    const auto* source = static_cast<const FCDCamera*>(entity);

    camera.name = source->GetName();
    if (source->GetProjectionType() == FCDCamera::ORTHOGRAPHIC) {
        ReportOnce("orthographic camera", "orthographic cameras come in as perspective ones of a 45 degree view: "
                                          "the host's cameras are perspective cameras");
    }
    camera.matrix = TurnedPlacement(*this, source, ConvertedWorld(node));
    camera.fovX = source->GetFovX();
    // The planes are lengths like any other: in host units (the zoom factor follows from the near plane).
    const float scale = FrameOf(source).scale;
    camera.nearZ = source->GetNearZ() * scale;
    camera.farZ = source->GetFarZ() * scale;
    SampleInEntityAxes(*this, node, source, camera.keyFrames);

    camera.hasTarget = PlaceTarget(*this, source->GetTargetNode(), camera.targetPosition);
    return true;
}
