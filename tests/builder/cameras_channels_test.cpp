/*
 * Runs imported cameras through the builder and checks the resulting channel tree by slot number:
 * motion in slot 0 of the camera, projection in slot 10. The table test covers the zoom value and
 * its fallback. The others follow the two forms of motion, a still matrix that may carry a target
 * and a key-framed animation that does not, and then what survives when the engine refuses to
 * create a channel.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tests/builder/core_test_support.h"

namespace {

ImportedCamera MakeCamera(const char* name, float fovX, float nearZ, float farZ) {
    ImportedCamera camera;
    camera.name = name;
    camera.fovX = fovX;
    camera.nearZ = nearZ;
    camera.farZ = farZ;
    // The x offset of 10 lets a test recognise this matrix again in the motion channel.
    camera.matrix.m[3][0] = 10.0f;
    return camera;
}

// Expects an otherwise camera-free scene: a second camera in the pool yields null, just as a
// failed build does.
Orb_Channel* BuildOne(BoundBuilder& scene, const ImportedCamera& camera) {
    if (!scene.builder.BuildCamera(camera)) return nullptr;
    auto cameras = scene.OfKind(ChannelGuids::Camera);
    return cameras.size() == 1 ? cameras[0] : nullptr;
}

// Far is no field here because the expected zoom does not depend on it; the test passes 500 for
// each case.
struct ZoomCase {
    const char* what;
    float fovX, nearZ;
    float zoom;
};

class CameraZoom : public ::testing::TestWithParam<ZoomCase> {};

TEST_P(CameraZoom, ProjectionCarriesNearFarAndZoom) {
    const ZoomCase& c = GetParam();
    BoundBuilder scene;
    Orb_Channel* camera = BuildOne(scene, MakeCamera("Cam1", c.fovX, c.nearZ, 500.0f));
    ASSERT_NE(camera, nullptr);
    Orb_Channel* projection = camera->GetChild(10);
    ASSERT_NE(projection, nullptr);
    EXPECT_EQ(projection->GetKindGuid(), ChannelGuids::Projection);
    EXPECT_EQ(projection->GetChannelName(), "Projection matrix");
    EXPECT_EQ(NameOf(projection->GetChild(0)), "Near Z");
    EXPECT_EQ(NameOf(projection->GetChild(1)), "Far Z");
    EXPECT_EQ(NameOf(projection->GetChild(2)), "Zoom factor");
    EXPECT_FLOAT_EQ(ValueAt(projection, 0), c.nearZ);
    EXPECT_FLOAT_EQ(ValueAt(projection, 1), 500.0f);
    const float zoom = ValueAt(projection, 2);
    // Stops here on infinity or NaN, so a missing fallback shows up as such and not as a failed
    // distance check.
    ASSERT_TRUE(std::isfinite(zoom));
    EXPECT_NEAR(zoom, c.zoom, 1e-4f) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, CameraZoom,
    ::testing::Values(ZoomCase{"fov 90, near 1", 90.0f, 1.0f, 0.2154f},
                      ZoomCase{"doubling near halves the zoom", 90.0f, 2.0f, 0.1077f},
                      ZoomCase{"fov 45, near 0.5", 45.0f, 0.5f, 1.0f / (0.5f * std::tan(0.3926875f) * 4.641807f)},
                      // No finite zoom: the neutral 1 instead of an infinity or NaN.
                      ZoomCase{"near 0", 90.0f, 0.0f, 1.0f},
                      ZoomCase{"fov 0", 0.0f, 1.0f, 1.0f},
                      ZoomCase{"fov NaN", std::nanf(""), 1.0f, 1.0f},
                      // A finite result passes through, even a negative one.
                      ZoomCase{"near -1", 90.0f, -1.0f, -0.2154f}));

TEST(CameraChannels, StillCameraWithTargetGetsTargetAndMarker) {
    BoundBuilder scene;
    ImportedCamera camera = MakeCamera("Cam1", 60.0f, 1.0f, 100.0f);
    camera.hasTarget = true;
    camera.targetPosition = {0, 1, -8};
    Orb_Channel* channel = BuildOne(scene, camera);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->GetChannelName(), "Cam1");
    EXPECT_EQ(channel->GetInterfaceType(), 1);

    auto* motion = As<MatrixChannel>(channel->GetChild(0));
    ASSERT_NE(motion, nullptr);
    EXPECT_EQ(motion->GetChannelName(), "Value Motion");
    EXPECT_EQ(motion->GetMatrix().m[3][0], 10.0f);
    // The target hangs from the motion channel, not from the camera itself, and holds its position
    // as a vector in its own slot 0.
    Orb_Channel* target = motion->GetChild(3);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->GetChannelName(), "Target");
    auto* position = As<VectorChannel>(target->GetChild(0));
    ASSERT_NE(position, nullptr);
    EXPECT_FLOAT_EQ(position->GetVector().z, -8.0f);

    auto markers = scene.OfKind(ChannelGuids::Object);
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_EQ(markers[0]->GetChannelName(), "NULL Cam1 target");
    EXPECT_EQ(scene.engine.CreationFlag(markers[0]), 1);
    // Pointer equality matters: the marker shares the camera's target channel, so moving that
    // target moves both.
    EXPECT_EQ(markers[0]->GetChild(0), target);

    // Only the motion and the projection hang from the camera.
    for (int slot = 1; slot < 10; ++slot) EXPECT_EQ(channel->GetChild(slot), nullptr) << slot;
    // The loop stops at slot 9; the total also rules out children in slots above 10.
    EXPECT_EQ(channel->Children().size(), 2u);
}

TEST(CameraChannels, KeyFramedCameraHasNoTarget) {
    BoundBuilder scene;
    ImportedCamera camera = MakeCamera("Cam2", 60.0f, 1.0f, 100.0f);
    camera.hasTarget = true;
    // A single key is enough to replace the still matrix with an animation, and hasTarget is then
    // ignored.
    camera.keyFrames.resize(1);
    camera.keyFrames[0].rotation = {0, 0, 0, 1};
    Orb_Channel* channel = BuildOne(scene, camera);
    ASSERT_NE(channel, nullptr);
    auto* animation = As<AnimationChannel>(channel->GetChild(0));
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->GetChannelName(), "Matrix set");
    // Checked first because at(0) throws when the track is missing.
    ASSERT_EQ(animation->GetTracks().count(0), 1u);
    ASSERT_EQ(animation->GetTracks().at(0).keys.size(), 1u);
    // The key holds the identity rotation, so what is read back is purely the turn the builder
    // adds: sin(0.785), about 0.7068, belongs to a turn of 1.57 radians. The tolerance is tight
    // enough to tell this from the sine of an exact quarter of pi, about 0.7071.
    EXPECT_NEAR(animation->GetTracks().at(0).keys[0].rotation[0], std::sin(0.785f), 1e-6f);
    // The whole pool is searched, so a marker or target left unattached would fail too.
    EXPECT_TRUE(scene.OfKind(ChannelGuids::Object).empty());
    EXPECT_TRUE(scene.OfKind(ChannelGuids::VectorMotion).empty());
    EXPECT_NE(channel->GetChild(10), nullptr);
}

TEST(CameraChannels, FailuresLeaveTheRestStanding) {
    BoundBuilder scene;
    scene.engine.FailCreation(ChannelGuids::Projection, true);
    Orb_Channel* channel = BuildOne(scene, MakeCamera("Cam3", 60.0f, 1.0f, 100.0f));
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->GetChild(10), nullptr);
    EXPECT_NE(channel->GetChild(0), nullptr);
    // Without a projection to hold them, the lens values must not be created or left behind.
    EXPECT_TRUE(scene.OfKind(ChannelGuids::Value).empty());

    // The projection refusal is still in force, but here the camera channel itself is missing, so
    // the call reports failure and the count stays at Cam3 alone.
    scene.engine.FailCreation(ChannelGuids::Camera, true);
    EXPECT_FALSE(scene.builder.BuildCamera(MakeCamera("Cam4", 60.0f, 1.0f, 100.0f)));
    EXPECT_EQ(scene.OfKind(ChannelGuids::Camera).size(), 1u);
}

}  // namespace
