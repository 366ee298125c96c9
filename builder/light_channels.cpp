// Light channels: placement or animation, target marker and the light's parameters.

#include "builder/host_scene_builder.h"

namespace {

// Sampled keys of lights and cameras turn a quarter about x first; the angle is the host's 1.57,
// not pi / 2.
D3DXQUATERNION MotionCorrection() {
    const D3DXVECTOR3 axis{1.0f, 0.0f, 0.0f};
    D3DXQUATERNION correction;
    // An angle of 1.57 about x gives roughly (0.7068, 0, 0, 0.7074) as x, y, z, w.
    D3DXQuaternionRotationAxis(&correction, &axis, 1.57f);
    return correction;
}

}  // namespace

// Key frames win over everything else: when there are some, the still matrix and the target are
// both ignored. The owner must not be null, since its motion slot is filled without a check. The
// result is the motion channel, which is null if the host refused it, never the target.
Orb_Channel* HostSceneBuilder::AttachMotionAndTarget(Orb_Channel* owner, const std::string& ownerName,
                                                     const D3DXMATRIX& matrix, const std::vector<KeyFrame>& keyFrames,
                                                     bool hasTarget, const D3DXVECTOR3& targetPosition) {
    Orb_Channel* motion = keyFrames.empty() ? CreateMatrixChannel("Value Motion", matrix)
                                            : CreateKeyFrameAnimation("Matrix set", keyFrames, MotionCorrection());
    owner->SetChild(motion, 0, ChannelSlots::Motion);
    if (!keyFrames.empty() || !hasTarget) return motion;

    // All four parts are zero on purpose: RotationVectorFromQuaternion answers this with positive
    // zeros, whereas the identity (0, 0, 0, 1) would come out as negative zeros after its sign
    // changes.
    const D3DXQUATERNION noRotation{0.0f, 0.0f, 0.0f, 0.0f};
    const D3DXVECTOR3 unitSize{1.0f, 1.0f, 1.0f};
    Orb_Channel* target = CreateVectorMotion("Target", targetPosition, noRotation, unitSize);
    if (motion != nullptr) motion->SetChild(target, 0, ChannelSlots::MotionTarget);

    // The marker object takes the very same "Target" channel as its motion, so the marker and the
    // point aimed at cannot drift apart.
    auto* marker = CreateTypedChannel<ObjectChannel>(*this, ChannelGuids::Object, 1);
    if (marker != nullptr) {
        marker->SetChannelName(("NULL " + ownerName + " target").c_str());
        marker->SetChild(target, 0, ChannelSlots::Motion);
    }
    return motion;
}

// Only an unbound builder or a refused Light channel gives false; a parameter channel that could
// not be made does not.
bool HostSceneBuilder::BuildLight(const ImportedLight& light) {
    if (pool_ == nullptr) return false;
    Orb_Channel* channel = BuildLightChannel(light.name, light);
    if (channel == nullptr) return false;
    channel->SetChannelInterfaceType(1);
    return true;
}

Orb_Channel* HostSceneBuilder::BuildLightChannel(std::string name, const ImportedLight& light) {
    auto* channel = CreateTypedChannel<LightChannel>(*this, ChannelGuids::Light, 0);
    if (channel == nullptr) return nullptr;
    channel->SetChannelName(name.c_str());

    // The returned motion is not needed, because the call has already linked it into the light.
    AttachMotionAndTarget(channel, light.name, light.matrix, light.keyFrames, light.hasTarget, light.targetPosition);

    const Color4& diffuse = light.diffuse;
    const Color4& specular = light.specular;
    const Color4& ambient = light.ambient;
    channel->SetChild(CreateColorChannel("Diffuse", diffuse.r, diffuse.g, diffuse.b, diffuse.a), 0,
                      ChannelSlots::Light::Diffuse);
    // The host's parameter is named so.
    channel->SetChild(CreateVectorChannel("Annenuation", light.attenuation.x, light.attenuation.y, light.attenuation.z),
                      0, ChannelSlots::Light::Attenuation);
    channel->SetChild(CreateValueChannel("Range", light.range), 0, ChannelSlots::Light::Range);
    channel->SetChild(CreateValueChannel("Falloff", light.falloff), 0, ChannelSlots::Light::Falloff);
    channel->SetChild(CreateValueChannel("Theta", light.theta), 0, ChannelSlots::Light::Theta);
    channel->SetChild(CreateValueChannel("Phi", light.phi), 0, ChannelSlots::Light::Phi);
    // Value channels take a float, which holds whole numbers exactly up to 2 to the power 24.
    channel->SetChild(CreateValueChannel("Type", static_cast<float>(light.type)), 0, ChannelSlots::Light::Type);
    channel->SetChild(CreateColorChannel("Specular", specular.r, specular.g, specular.b, specular.a), 0,
                      ChannelSlots::Light::Specular);
    // Alpha counts here although the host never sees it.
    if (ambient.r != 0.0f || ambient.g != 0.0f || ambient.b != 0.0f || ambient.a != 0.0f)
        channel->SetChild(CreateColorChannel("Ambient", ambient.r, ambient.g, ambient.b, ambient.a), 0,
                          ChannelSlots::Light::Ambient);
    // An ambient of (0, 0, 0, 1) has linked an all-black "Ambient" vector by now, while (0, 0, 0,
    // 0) has left that slot empty.
    return channel;
}
