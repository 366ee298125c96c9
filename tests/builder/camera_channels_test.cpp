/*
 * Builds one camera through the builder on a fresh engine, then reads back the channels it left in
 * the pool. A table of lens values checks near, far and zoom under the projection channel. The
 * last test makes the engine refuse channel kinds, which shows that a lost projection costs only
 * its own branch while a lost camera channel fails the whole call.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tests/builder/builder_fixture.h"

namespace {

using namespace builder_fixture;

// Null means a failed build or a pool without exactly one camera, so this helper suits only the
// first camera of a scene.
Orb_Channel* BuildOne(BuildScene& scene, const ImportedCamera& camera) {
    if (!scene.builder.BuildCamera(camera)) return nullptr;
    auto cameras = scene.OfKind(ChannelGuids::Camera);
    return cameras.size() == 1 ? cameras[0] : nullptr;
}

struct ZoomCase {
    const char* what;
    float fovX, nearZ;
    float zoom;
};

class CameraZoom : public ::testing::TestWithParam<ZoomCase> {};

TEST_P(CameraZoom, ProjectionCarriesNearFarAndZoom) {
    const ZoomCase& c = GetParam();
    BuildScene scene;
    Orb_Channel* camera = BuildOne(scene, MakeCamera("Cam1", c.fovX, c.nearZ, 500.0f));
    ASSERT_NE(camera, nullptr);
    Orb_Channel* projection = camera->GetChild(ChannelSlots::Camera::Projection);
    ASSERT_NE(projection, nullptr);
    EXPECT_EQ(projection->GetKindGuid(), ChannelGuids::Projection);
    EXPECT_EQ(projection->GetChannelName(), "Projection matrix");
    EXPECT_EQ(NameOf(projection->GetChild(ChannelSlots::Projection::NearZ)), "Near Z");
    EXPECT_EQ(NameOf(projection->GetChild(ChannelSlots::Projection::FarZ)), "Far Z");
    EXPECT_EQ(NameOf(projection->GetChild(ChannelSlots::Projection::Zoom)), "Zoom factor");
    EXPECT_FLOAT_EQ(ValueAt(projection, ChannelSlots::Projection::NearZ), c.nearZ);
    EXPECT_FLOAT_EQ(ValueAt(projection, ChannelSlots::Projection::FarZ), 500.0f);
    // ValueAt gives NaN for a missing channel, so the finite check catches that case as well as an
    // unguarded division.
    const float zoom = ValueAt(projection, ChannelSlots::Projection::Zoom);
    ASSERT_TRUE(std::isfinite(zoom));
    EXPECT_NEAR(zoom, c.zoom, 1e-4f) << c.what;
}

// Expected zoom is 1 / (near * tan(fov / 2) * 4.641807), with fov in degrees. At 90 degrees the
// tangent is about 1, so near 1 gives 1 / 4.641807, about 0.2154.
INSTANTIATE_TEST_SUITE_P(Cameras, CameraZoom,
                         ::testing::Values(ZoomCase{"fov 90, near 1", 90.0f, 1.0f, 0.2154f},
                                           ZoomCase{"doubling near halves the zoom", 90.0f, 2.0f, 0.1077f},
                                           ZoomCase{"fov 45, near 0.5", 45.0f, 0.5f,
                                                    1.0f / (0.5f * std::tan(0.3926875f) * 4.641807f)},
                                           // No finite zoom: the neutral 1 instead of an infinity or NaN.
                                           ZoomCase{"near 0", 90.0f, 0.0f, 1.0f}, ZoomCase{"fov 0", 0.0f, 1.0f, 1.0f},
                                           ZoomCase{"fov NaN", std::nanf(""), 1.0f, 1.0f},
                                           // A finite result passes through, even a negative one.
                                           ZoomCase{"near -1", 90.0f, -1.0f, -0.2154f}));

TEST(CameraChannels, FailuresLeaveTheRestStanding) {
    BuildScene scene;
    scene.engine.FailCreation(ChannelGuids::Projection, true);
    Orb_Channel* channel = BuildOne(scene, MakeCamera("Cam3", 60.0f, 1.0f, 100.0f));
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->GetChild(ChannelSlots::Camera::Projection), nullptr);
    EXPECT_NE(channel->GetChild(ChannelSlots::Motion), nullptr);
    // Near, far and zoom must not be left in the pool as values without a parent.
    EXPECT_TRUE(scene.OfKind(ChannelGuids::Value).empty());

    scene.engine.FailCreation(ChannelGuids::Camera, true);
    EXPECT_FALSE(scene.builder.BuildCamera(MakeCamera("Cam4", 60.0f, 1.0f, 100.0f)));
    // The one camera still counted is Cam3 from the first half; the refused Cam4 adds nothing.
    EXPECT_EQ(scene.OfKind(ChannelGuids::Camera).size(), 1u);
}

}  // namespace
