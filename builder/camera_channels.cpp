// Camera channels: placement or animation, target marker and the projection with its zoom factor.

#include <cmath>

#include "builder/host_scene_builder.h"

namespace {

// The host's zoom factor for a horizontal field of view in degrees. The constants are the host's
// own (3.1415 and 1/360 in single precision), not exact ones.
float ZoomFactor(float fovX, float nearZ) {
    const float half = fovX * 3.1415f * 0.0027777778f;
    const float zoom = 1.0f / (nearZ * std::tan(half) * 4.641807f);
    // A near plane of 0, a field of view of 0 or values read as NaN give no zoom at all; the host
    // then gets the neutral 1 instead of an infinity or NaN.
    return std::isfinite(zoom) ? zoom : 1.0f;
}

}  // namespace

bool HostSceneBuilder::BuildCamera(const ImportedCamera& camera) {
    if (pool_ == nullptr) return false;
    Orb_Channel* channel = BuildCameraChannel(camera.name, camera);
    if (channel == nullptr) return false;
    channel->SetChannelInterfaceType(1);
    return true;
}

Orb_Channel* HostSceneBuilder::BuildCameraChannel(std::string name, const ImportedCamera& camera) {
    auto* channel = CreateTypedChannel<CameraChannel>(*this, ChannelGuids::Camera, 0);
    if (channel == nullptr) return nullptr;
    channel->SetChannelName(name.c_str());

    AttachMotionAndTarget(channel, camera.name, camera.matrix, camera.keyFrames, camera.hasTarget,
                          camera.targetPosition);

    const float zoom = ZoomFactor(camera.fovX, camera.nearZ);
    channel->SetChild(CreateProjectionChannel("Projection matrix", zoom, camera.nearZ, camera.farZ), 0,
                      ChannelSlots::Camera::Projection);
    return channel;
}

Orb_Channel* HostSceneBuilder::CreateProjectionChannel(std::string name, float zoom, float nearZ, float farZ) {
    auto* channel = CreateTypedChannel<ProjectionChannel>(*this, ChannelGuids::Projection, 0);
    if (channel == nullptr) return nullptr;
    channel->SetChannelName(name.c_str());
    channel->SetChild(CreateValueChannel("Near Z", nearZ), 0, ChannelSlots::Projection::NearZ);
    channel->SetChild(CreateValueChannel("Far Z", farZ), 0, ChannelSlots::Projection::FarZ);
    channel->SetChild(CreateValueChannel("Zoom factor", zoom), 0, ChannelSlots::Projection::Zoom);
    return channel;
}
