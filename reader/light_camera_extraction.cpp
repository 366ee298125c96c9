#include <algorithm>
#include <vector>

#include "platform/fcollada/FCollada.h"
#include "reader/collada_scene_reader.h"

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

D3DXMATRIX ConvertedWorld(const ColladaSceneReader& reader, const FCDSceneNode* node) {
    return reader.ConvertMatrix(MatrixFromCollada(node->CalculateWorldTransform()));
}

// The converted position of an aim node; false (position untouched) without one.
bool PlaceTarget(const ColladaSceneReader& reader, const FCDSceneNode* target, D3DXVECTOR3& position) {
    if (target == nullptr) return false;
    const D3DXMATRIX world = ConvertedWorld(reader, target);
    position = D3DXVECTOR3{world.m[3][0], world.m[3][1], world.m[3][2]};
    return true;
}

// One walk for lights or cameras. A node outside any node instance is placed by its own world
// transform (inside ExtractLight / ExtractCamera). Below a node instance the records take the
// instancing placement: the node's converted local matrix times its placement along the walked path.
template <class Record, class Extract>
class EntityWalk {
public:
    EntityWalk(ColladaSceneReader& reader, FCDEntity::Type kind, std::vector<Record>& out, Extract extract)
        : reader_(reader), kind_(kind), out_(out), extract_(extract) {}

    void Walk(const FCDSceneNode* node, const D3DXMATRIX* parentPlacement) {
        if (node == nullptr) return;
        path_.push_back(node);
        D3DXMATRIX placement;
        if (parentPlacement != nullptr) {
            const D3DXMATRIX local = reader_.ConvertMatrix(MatrixFromCollada(node->ToMatrix()));
            D3DXMatrixMultiply(&placement, &local, parentPlacement);
        } else {
            placement = ConvertedWorld(reader_, node);
        }

        for (size_t i = 0; i < node->GetInstanceCount(); ++i) {
            const FCDEntityInstance* instance = node->GetInstance(i);
            if (instance == nullptr) continue;
            if (instance->GetEntityType() == FCDEntity::SCENE_NODE) {
                const FCDEntity* entity = instance->GetEntityReference()->GetEntity();
                if (entity == nullptr || entity->GetType() != FCDEntity::SCENE_NODE) continue;
                const auto* referenced = static_cast<const FCDSceneNode*>(entity);
                // A node that instances itself or one of its walked ancestors would never end.
                if (std::find(path_.begin(), path_.end(), referenced) != path_.end()) continue;
                if (instanceDepth_ >= kNodeInstanceNestingLimit || expansions_ >= kNodeInstanceExpansionLimit)
                    continue;
                ++instanceDepth_;
                ++expansions_;
                Walk(referenced, &placement);
                --instanceDepth_;
            } else if (instance->GetEntityType() == kind_) {
                Record record;
                if (!extract_(node, record)) continue;
                if (parentPlacement != nullptr) record.matrix = placement;
                out_.push_back(record);
            }
        }
        for (size_t i = 0; i < node->GetChildrenCount(); ++i) {
            Walk(node->GetChild(i), parentPlacement != nullptr ? &placement : nullptr);
        }
        path_.pop_back();
    }

private:
    ColladaSceneReader& reader_;
    FCDEntity::Type kind_;
    std::vector<Record>& out_;
    Extract extract_;
    std::vector<const FCDSceneNode*> path_;
    size_t instanceDepth_ = 0;
    size_t expansions_ = 0;
};

template <class Record, class Extract>
bool CollectFromScene(ColladaSceneReader& reader, FCDEntity::Type kind, std::vector<Record>& out, Extract extract) {
    out.clear();
    // A document without a visual scene has nothing to import.
    const FCDocument* document = reader.Document();
    const FCDSceneNode* root = document != nullptr ? document->GetVisualSceneInstance() : nullptr;
    if (root == nullptr) return true;
    EntityWalk<Record, Extract> walk(reader, kind, out, extract);
    walk.Walk(root, nullptr);
    return true;
}

}  // namespace

bool ColladaSceneReader::CollectLights(std::vector<ImportedLight>& lights) {
    auto extract = [this](const FCDSceneNode* node, ImportedLight& light) { return ExtractLight(node, light); };
    return CollectFromScene(*this, FCDEntity::LIGHT, lights, extract);
}

bool ColladaSceneReader::CollectCameras(std::vector<ImportedCamera>& cameras) {
    auto extract = [this](const FCDSceneNode* node, ImportedCamera& camera) { return ExtractCamera(node, camera); };
    return CollectFromScene(*this, FCDEntity::CAMERA, cameras, extract);
}

bool ColladaSceneReader::ExtractLight(const FCDSceneNode* node, ImportedLight& light) {
    const FCDEntity* entity = FirstInstanceEntity(node, FCDEntity::LIGHT);
    if (entity == nullptr) return false;
    const auto* source = static_cast<const FCDLight*>(entity);

    light.name = source->GetName();
    light.matrix = ConvertedWorld(*this, node);
    light.attenuation = D3DXVECTOR3{source->GetConstantAttenuationFactor(), source->GetLinearAttenuationFactor(),
                                    source->GetQuadraticAttenuationFactor()};
    light.phi = source->GetOuterAngle() * kDegreesToRadians;
    light.theta = source->GetFallOffAngle() * kDegreesToRadians;
    light.falloff = source->GetFallOffExponent();
    light.range = kLightRange;
    SampleAnimation(node, light.keyFrames);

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

bool ColladaSceneReader::ExtractCamera(const FCDSceneNode* node, ImportedCamera& camera) {
    const FCDEntity* entity = FirstInstanceEntity(node, FCDEntity::CAMERA);
    if (entity == nullptr) return false;
    const auto* source = static_cast<const FCDCamera*>(entity);

    camera.name = source->GetName();
    camera.matrix = ConvertedWorld(*this, node);
    camera.fovX = source->GetFovX();
    camera.nearZ = source->GetNearZ();
    camera.farZ = source->GetFarZ();
    SampleAnimation(node, camera.keyFrames);

    camera.hasTarget = PlaceTarget(*this, source->GetTargetNode(), camera.targetPosition);
    return true;
}
