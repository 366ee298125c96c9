// Motion factories: track keys from key frames, key-frame animations, vector motions, three-component vectors and
// colours, and the quaternion to "Rotation Vector" conversion.

#include <cmath>
#include <vector>

#include "builder/host_scene_builder.h"

// Time, four rotation parts, three translation parts and three scale parts make eleven values,
// which at four bytes each fill the 44-byte key. The rotation keeps w last.
TrackKey TrackKeyFromKeyFrame(const KeyFrame& k) {
    TrackKey key{};
    key.time = k.time;
    key.rotation[0] = k.rotation.x;
    key.rotation[1] = k.rotation.y;
    key.rotation[2] = k.rotation.z;
    key.rotation[3] = k.rotation.w;
    key.translation[0] = k.translation.x;
    key.translation[1] = k.translation.y;
    key.translation[2] = k.translation.z;
    key.scale[0] = k.scale.x;
    key.scale[1] = k.scale.y;
    key.scale[2] = k.scale.z;
    return key;
}

// Only rotations take the correction; translation and scale pass through unchanged. An empty list
// still yields a channel, with one named track that holds no keys.
Orb_Channel* HostSceneBuilder::CreateKeyFrameAnimation(std::string name, const std::vector<KeyFrame>& keyFrames,
                                                       const D3DXQUATERNION& correction) {
    auto* channel = CreateTypedChannel<AnimationChannel>(*this, ChannelGuids::Animation, 0);
    if (channel == nullptr) return nullptr;
    channel->SetChannelName(name.c_str());

    // The host copies the keys, so the array only lives for the call.
    std::vector<TrackKey> keys;
    keys.reserve(keyFrames.size());
    for (const KeyFrame& frame : keyFrames) {
        KeyFrame corrected = frame;
        // Turn by the correction first, then by the key's own rotation.
        D3DXQuaternionMultiply(&corrected.rotation, &correction, &frame.rotation);
        keys.push_back(TrackKeyFromKeyFrame(corrected));
    }
    // There is a single track, number 0, and it carries the channel's own name; the same name is
    // passed again with the keys.
    channel->SetTrackName(0, name.c_str());
    channel->SetTrackKeys(keys.data(), static_cast<int>(keys.size()), name.c_str(), 0);
    return channel;
}

// The quaternion is not kept: the host gets three vectors, with the rotation turned into angles in
// radians. Null means the motion channel itself was refused.
Orb_Channel* HostSceneBuilder::CreateVectorMotion(std::string name, const D3DXVECTOR3& position,
                                                  const D3DXQUATERNION& rotation, const D3DXVECTOR3& size) {
    auto* channel = CreateTypedChannel<VectorMotionChannel>(*this, ChannelGuids::VectorMotion, 0);
    if (channel == nullptr) return nullptr;
    channel->SetChannelName(name.c_str());

    const D3DXVECTOR3 angles = RotationVectorFromQuaternion(rotation);
    Orb_Channel* positionVector = CreateVectorChannel("Position Vector", position.x, position.y, position.z);
    Orb_Channel* rotationVector = CreateVectorChannel("Rotation Vector", angles.x, angles.y, angles.z);
    Orb_Channel* sizeVector = CreateVectorChannel("Size Vector", size.x, size.y, size.z);
    channel->SetChild(positionVector, 0, ChannelSlots::VectorMotion::Position);
    channel->SetChild(rotationVector, 0, ChannelSlots::VectorMotion::Rotation);
    channel->SetChild(sizeVector, 0, ChannelSlots::VectorMotion::Size);
    return channel;
}

namespace {

// Each value is stored twice, in the vector itself and in a child value channel per component, so
// both must be kept in step.
Orb_Channel* MakeVector(HostSceneBuilder& builder, const std::string& name, const float (&values)[3],
                        const char* const (&names)[3]) {
    auto* channel = CreateTypedChannel<VectorChannel>(builder, ChannelGuids::Vector, 0);
    if (channel == nullptr) return nullptr;
    channel->SetChannelName(name.c_str());
    channel->SetVector(values[0], values[1], values[2]);
    Orb_Channel* components[3];
    for (int i = 0; i < 3; ++i) components[i] = builder.CreateValueChannel(names[i], values[i]);
    // This relies on the three component slots being consecutive: X or R goes to the first, Y or G
    // to the next, Z or B to the one after.
    for (int i = 0; i < 3; ++i) channel->SetChild(components[i], 0, ChannelSlots::Vector::FirstComponent + i);
    return channel;
}

}  // namespace

Orb_Channel* HostSceneBuilder::CreateVectorChannel(std::string name, float x, float y, float z) {
    static const char* const kNames[3] = {"X", "Y", "Z"};
    // The braced values form a temporary array that lives until the call returns, so MakeVector
    // must not keep a reference to it.
    return MakeVector(*this, name, {x, y, z}, kNames);
}

Orb_Channel* HostSceneBuilder::CreateColorChannel(std::string name, float r, float g, float b, float a) {
    // The host's colour vectors have no alpha.
    (void)a;
    static const char* const kNames[3] = {"R", "G", "B"};
    return MakeVector(*this, name, {r, g, b}, kNames);
}

// The result is ordered heading, bank, attitude, each negated, so its x holds the turn about y and
// its y the turn about x. A quarter turn about y, (0, 0.7071, 0, 0.7071), has t = 0 and heading
// atan2(1, 0), which gives about (-1.5708, 0, 0).
D3DXVECTOR3 RotationVectorFromQuaternion(D3DXQUATERNION q) {
    D3DXQUATERNION n;
    // The limits on t below only make sense at unit length: doubling a quaternion would make t
    // four times as large.
    D3DXQuaternionNormalize(&n, &q);
    // Targets pass the zero quaternion: no rotation at all, reported as a plain (positive) zero.
    const float x = n.x, y = n.y, z = n.z, w = n.w;
    if (x == 0.0f && y == 0.0f && z == 0.0f && w == 0.0f) return D3DXVECTOR3{};

    float heading, attitude, bank;
    // For a unit quaternion t is half the sine of the attitude and lies between -0.5 and 0.5.
    // Beyond 0.499, about 86.4 degrees, the arguments of the general heading and bank formulas
    // shrink towards zero and the two angles can no longer be told apart, so the whole turn goes
    // into heading and bank is set to 0.
    const float t = w * z + x * y;
    if (t > 0.499f) {
        heading = 2.0f * std::atan2(x, w);
        // This is slightly less than pi / 2, by about 0.00005.
        attitude = 1.57075f;
        bank = 0.0f;
    } else if (t < -0.499f) {
        heading = -2.0f * std::atan2(x, w);
        attitude = -1.57075f;
        bank = 0.0f;
    } else {
        heading = std::atan2(2.0f * w * y - 2.0f * x * z, x * x - y * y - z * z + w * w);
        // Here 2t stays within -0.998 and 0.998, so asin is not asked for a value outside its
        // domain.
        attitude = std::asin(2.0f * t);
        bank = std::atan2(2.0f * w * x - 2.0f * y * z, -x * x + y * y - z * z + w * w);
    }
    D3DXVECTOR3 result{-heading, -bank, -attitude};
    // A quaternion with NaN or infinite parts has no rotation to give either.
    if (!std::isfinite(result.x) || !std::isfinite(result.y) || !std::isfinite(result.z)) return D3DXVECTOR3{};
    return result;
}
