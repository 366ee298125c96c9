#include <vector>

#include "platform/fcollada/FCollada.h"
#include "reader/reading_context.h"
#include "reader/scene_walk.h"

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

// The converted position of an aim node; false (position untouched) without one.
bool PlaceTarget(const ReadingContext& context, const FCDSceneNode* target, D3DXVECTOR3& position) {
    if (target == nullptr) return false;
    const D3DXMATRIX world = ConvertedWorld(context, target);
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
D3DXMATRIX TurnedPlacement(const ReadingContext& context, const FCDEntity* entity, const D3DXMATRIX& placement) {
    const D3DXMATRIX turn = EntityAxesTurn(FrameOf(context, entity));
    if (MatricesBitwiseEqual(turn, D3DXMATRIX::Identity())) return placement;
    D3DXMATRIX turned;
    D3DXMatrixMultiply(&turned, &turn, &placement);
    return turned;
}

// The node's sampled keys in the light's or camera's own axes.
void SampleInEntityAxes(ReadingContext& context, const FCDSceneNode* node, const FCDEntity* entity,
                        std::vector<KeyFrame>& keys) {
    SampleAnimation(context, node, keys);
    const D3DXMATRIX turn = EntityAxesTurn(FrameOf(context, entity));
    if (!MatricesBitwiseEqual(turn, D3DXMATRIX::Identity())) TurnKeys(turn, keys);
}

// The lights or cameras pass as the walk's visitor. A node outside any node instance is placed by its
// own world transform (inside ExtractLight / ExtractCamera). Below a node instance the records take the
// instancing placement: the node's converted local matrix times its placement along the walked path.
template <class Record, class Extract>
class EntityVisitor {
public:
    struct Visit {
        bool underInstance = false;  // below a node instance: placed along the walked path
        D3DXMATRIX parentPlacement = D3DXMATRIX::Identity();
        D3DXMATRIX placement = D3DXMATRIX::Identity();
        bool placed = false;
    };

    EntityVisitor(ReadingContext& context, FCDEntity::Type kind, std::vector<Record>& out, Extract extract)
        : context_(context), kind_(kind), out_(out), extract_(extract) {}

    // Lights and cameras are read to the end; the pass reports a spent budget after.
    bool Stopped() const { return false; }

    bool Enter(const FCDSceneNode* node, Visit& visit) {
        if (visit.underInstance) {
            const D3DXMATRIX local = ConvertedLocal(context_, node);
            D3DXMatrixMultiply(&visit.placement, &local, &visit.parentPlacement);
            visit.placed = true;
        }
        return true;
    }

    Visit ThroughInstance(const FCDSceneNode* node, Visit& visit, const FCDSceneNode*) {
        Visit next;
        next.underInstance = true;
        next.parentPlacement = Placement(node, visit);
        return next;
    }

    void Instance(const FCDSceneNode* node, Visit& visit, const FCDEntityInstance* instance) {
        if (instance->GetEntityType() != kind_) return;
        Record record;
        if (!extract_(node, record)) return;
        if (visit.underInstance) record.matrix = TurnedPlacement(context_, instance->GetEntity(), visit.placement);
        out_.push_back(record);
    }

    void AfterInstances(const FCDSceneNode*, Visit&) {}

    bool Child(const Visit& visit, const FCDSceneNode*, Visit& next) const {
        next.underInstance = visit.underInstance;
        if (visit.underInstance) next.parentPlacement = visit.placement;
        return true;
    }

private:
    // The node's own placement, computed only when a node instance needs it (not per node: a world
    // transform costs the depth of the tree).
    const D3DXMATRIX& Placement(const FCDSceneNode* node, Visit& visit) {
        if (!visit.placed) {
            visit.placement = ConvertedWorld(context_, node);
            visit.placed = true;
        }
        return visit.placement;
    }

    ReadingContext& context_;
    FCDEntity::Type kind_;
    std::vector<Record>& out_;
    Extract extract_;
};

template <class Record, class Extract>
void CollectFromScene(ReadingContext& context, FCDEntity::Type kind, std::vector<Record>& out, Extract extract) {
    out.clear();
    // A document without a visual scene has nothing to import.
    const FCDSceneNode* root = context.document != nullptr ? context.document->GetVisualSceneInstance() : nullptr;
    if (root == nullptr) return;
    EntityVisitor<Record, Extract> visitor(context, kind, out, extract);
    WalkScene(root, typename EntityVisitor<Record, Extract>::Visit{}, visitor, context.reports);
}

}  // namespace

void LightsPass(ReadingContext& context, std::vector<ImportedLight>& lights) {
    auto extract = [&context](const FCDSceneNode* node, ImportedLight& light) {
        return ExtractLight(context, node, light);
    };
    CollectFromScene(context, FCDEntity::LIGHT, lights, extract);
}

void CamerasPass(ReadingContext& context, std::vector<ImportedCamera>& cameras) {
    auto extract = [&context](const FCDSceneNode* node, ImportedCamera& camera) {
        return ExtractCamera(context, node, camera);
    };
    CollectFromScene(context, FCDEntity::CAMERA, cameras, extract);
}

bool ExtractLight(ReadingContext& context, const FCDSceneNode* node, ImportedLight& light) {
    const FCDEntity* entity = FirstInstanceEntity(node, FCDEntity::LIGHT);
    if (entity == nullptr) return false;
    const auto* source = static_cast<const FCDLight*>(entity);

    light.name = source->GetName();
    light.matrix = TurnedPlacement(context, source, ConvertedWorld(context, node));
    light.attenuation = D3DXVECTOR3{source->GetConstantAttenuationFactor(), source->GetLinearAttenuationFactor(),
                                    source->GetQuadraticAttenuationFactor()};
    light.phi = source->GetOuterAngle() * kDegreesToRadians;
    light.theta = source->GetFallOffAngle() * kDegreesToRadians;
    light.falloff = source->GetFallOffExponent();
    light.range = kLightRange;
    SampleInEntityAxes(context, node, source, light.keyFrames);

    light.hasTarget = PlaceTarget(context, source->GetTargetNode(), light.targetPosition);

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

bool ExtractCamera(ReadingContext& context, const FCDSceneNode* node, ImportedCamera& camera) {
    const FCDEntity* entity = FirstInstanceEntity(node, FCDEntity::CAMERA);
    if (entity == nullptr) return false;
    const auto* source = static_cast<const FCDCamera*>(entity);

    camera.name = source->GetName();
    if (source->GetProjectionType() == FCDCamera::ORTHOGRAPHIC) {
        context.reports.Once("orthographic camera",
                             "orthographic cameras come in as perspective ones of a 45 degree view: "
                             "the host's cameras are perspective cameras");
    }
    camera.matrix = TurnedPlacement(context, source, ConvertedWorld(context, node));
    camera.fovX = source->GetFovX();
    // The planes are lengths like any other: in host units (the zoom factor follows from the near plane).
    const float scale = FrameOf(context, source).scale;
    camera.nearZ = source->GetNearZ() * scale;
    camera.farZ = source->GetFarZ() * scale;
    SampleInEntityAxes(context, node, source, camera.keyFrames);

    camera.hasTarget = PlaceTarget(context, source->GetTargetNode(), camera.targetPosition);
    return true;
}
