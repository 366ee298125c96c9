/*
 * Checks how the builder turns quaternions, vectors, colours and key frames into animation
 * channels of the host. The plain conversion from quaternion to angles is run through a table of
 * cases first, and its angles are expected again in the rotation child of a vector motion. The
 * factory tests make a BuildScene, call a factory on its builder, cast the returned channel to its
 * concrete type and read names, values and children back. Loops make a fresh scene for each case,
 * so channel counts and creation failures do not carry over from one case to the next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/builder/builder_fixture.h"

namespace {

using namespace builder_fixture;

// Expected size of the angles found outside the pole branch. It lies about 0.000046 above the pole
// angle 1.57075, which is more than the 1e-5 tolerance, so a case that took the wrong branch would
// fail.
constexpr float kHalfPi = 1.5707963f;
// Serves as both sine and cosine of 45 degrees, so {0, kS45, 0, kS45} is a unit quaternion for 90
// degrees about y.
const float kS45 = std::sin(0.78539816f);

struct RotationCase {
    const char* what;
    D3DXQUATERNION q;
    D3DXVECTOR3 expected;
};

class RotationVectorTest : public ::testing::TestWithParam<RotationCase> {};

// A turn about y lands in x, one about x in y and one about z in z, each with its sign reversed:
// +90 degrees about y gives x = -kHalfPi. The finite check comes first, so a NaN stops the case
// with one clear failure.
TEST_P(RotationVectorTest, GivesHeadingBankAttitudeNegated) {
    const RotationCase& c = GetParam();
    const D3DXVECTOR3 r = RotationVectorFromQuaternion(c.q);
    ASSERT_TRUE(std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.z)) << c.what;
    EXPECT_NEAR(r.x, c.expected.x, 1e-5f) << c.what;
    EXPECT_NEAR(r.y, c.expected.y, 1e-5f) << c.what;
    EXPECT_NEAR(r.z, c.expected.z, 1e-5f) << c.what;
}

// The case that is not normalised has parts of 3 * 0.7071 = 2.1213 and so length 3, yet must give
// the same angles as the unit quaternion. A NaN in one part must give three zeros, not spread to
// the other angles.
INSTANTIATE_TEST_SUITE_P(
    Quaternions, RotationVectorTest,
    ::testing::Values(RotationCase{"identity", {0, 0, 0, 1}, {0, 0, 0}},
                      // t = 0.5 takes the pole branch with the host's pole angle 1.57075.
                      RotationCase{"+90 about z", {0, 0, kS45, kS45}, {0, 0, -1.57075f}},
                      RotationCase{"-90 about z", {0, 0, -kS45, kS45}, {0, 0, 1.57075f}},
                      RotationCase{"90 about y", {0, kS45, 0, kS45}, {-kHalfPi, 0, 0}},
                      RotationCase{"90 about x", {kS45, 0, 0, kS45}, {0, -kHalfPi, 0}},
                      RotationCase{"90 about y, not normalised", {0, 3 * kS45, 0, 3 * kS45}, {-kHalfPi, 0, 0}},
                      // Targets pass the zero quaternion and must come out without rotation.
                      RotationCase{"zero quaternion", {0, 0, 0, 0}, {0, 0, 0}},
                      RotationCase{"NaN part", {std::nanf(""), 0, 0, 1}, {0, 0, 0}}));

// EXPECT_NEAR takes -0.0 for 0.0, so the table above cannot see a zero that became negative when
// its sign was reversed. The sign bits are therefore tested here.
TEST(MotionFactories, ZeroQuaternionGivesPositiveZeroAngles) {
    const D3DXVECTOR3 r = RotationVectorFromQuaternion(D3DXQUATERNION{0, 0, 0, 0});
    EXPECT_FALSE(std::signbit(r.x) || std::signbit(r.y) || std::signbit(r.z));
}

// Both factories must give the same structure, a vector channel with one value child per
// component; only the child names differ. The components are therefore checked twice, in the
// vector itself and in the children.
TEST(MotionFactories, VectorAndColorChannelsCarryThreeNamedValues) {
    struct Case {
        bool color;
        const char* names[3];
    };
    for (const Case& c : {Case{false, {"X", "Y", "Z"}}, Case{true, {"R", "G", "B"}}}) {
        BuildScene scene;
        Orb_Channel* channel = c.color ? scene.builder.CreateColorChannel("Diffuse", 0.2f, 0.4f, 0.6f, 1.0f)
                                       : scene.builder.CreateVectorChannel("Annenuation", 0.2f, 0.4f, 0.6f);
        auto* vector = As<VectorChannel>(channel);
        ASSERT_NE(vector, nullptr);
        EXPECT_EQ(vector->GetChannelName(), c.color ? "Diffuse" : "Annenuation");
        EXPECT_FLOAT_EQ(vector->GetVector().x, 0.2f);
        EXPECT_FLOAT_EQ(vector->GetVector().y, 0.4f);
        EXPECT_FLOAT_EQ(vector->GetVector().z, 0.6f);
        const float expected[3] = {0.2f, 0.4f, 0.6f};
        for (int slot = 0; slot < 3; ++slot) {
            EXPECT_EQ(NameOf(vector->GetChild(slot)), c.names[slot]);
            EXPECT_FLOAT_EQ(ValueAt(vector, slot), expected[slot]);
        }
        // Alpha reaches the host nowhere: one Vector and three Values, nothing more.
        EXPECT_EQ(vector->Children().size(), 3u);
        EXPECT_EQ(scene.Channels().size(), 4u);
    }
}

TEST(MotionFactories, VectorWithoutValueChildrenStillCarriesItsVector) {
    BuildScene scene;
    // From here on the engine refuses to create value channels, while vector channels still work.
    scene.engine.FailCreation(ChannelGuids::Value, true);
    auto* vector = As<VectorChannel>(scene.builder.CreateColorChannel("Specular", 1, 0.5f, 0.25f, 0));
    ASSERT_NE(vector, nullptr);
    EXPECT_FLOAT_EQ(vector->GetVector().y, 0.5f);
    // A refused child leaves its slot null; it does not make the factory fail or discard the
    // parent.
    for (int slot = 0; slot < 3; ++slot) EXPECT_EQ(vector->GetChild(slot), nullptr);

    // With the vector channel refused as well there is no parent to return, so the factory gives
    // null.
    scene.engine.FailCreation(ChannelGuids::Vector, true);
    EXPECT_EQ(scene.builder.CreateVectorChannel("Size Vector", 1, 1, 1), nullptr);
    // The one channel left is the Specular vector from the first call; the failed call added
    // nothing.
    EXPECT_EQ(scene.Channels().size(), 1u);
}

D3DXQUATERNION HostCorrection() {
    const D3DXVECTOR3 axis{1, 0, 0};
    D3DXQUATERNION q;
    // The angle is 1.57, not a full quarter turn, so x = sin 0.785 = 0.70683 and w = cos 0.785 =
    // 0.70739 differ slightly. The 1e-6 tolerances below are tight enough to tell the two apart.
    D3DXQuaternionRotationAxis(&q, &axis, 1.57f);
    return q;
}

// The correction may change only the rotation of a key. An identity key shows the correction
// alone, and a turned key shows the order in which the two rotations are multiplied.
TEST(MotionFactories, KeyFrameAnimationTurnsEveryKeyByTheCorrectionFirst) {
    BuildScene scene;
    const D3DXQUATERNION correction = HostCorrection();
    std::vector<KeyFrame> keys(2);
    keys[0].time = 0;
    keys[0].rotation = {0, 0, 0, 1};
    keys[0].translation = {1, 2, 3};
    keys[0].scale = {1, 1, 1};
    keys[1].time = 6000;
    keys[1].rotation = {0, kS45, 0, kS45};  // 90 degrees about y
    keys[1].translation = {-4, 5.5f, 0.25f};
    keys[1].scale = {2, 3, 4};

    auto* animation = As<AnimationChannel>(scene.builder.CreateKeyFrameAnimation("Matrix set", keys, correction));
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->GetChannelName(), "Matrix set");
    ASSERT_EQ(animation->GetTracks().size(), 1u);
    const HostTrack& track = animation->GetTracks().at(0);
    EXPECT_EQ(track.name, "Matrix set");
    ASSERT_EQ(track.keys.size(), 2u);

    // An identity key stores the correction itself: (sin 0.785, 0, 0, cos 0.785).
    const TrackKey& first = track.keys[0];
    EXPECT_NEAR(first.rotation[0], std::sin(0.785f), 1e-6f);
    EXPECT_NEAR(first.rotation[1], 0.0f, 1e-6f);
    EXPECT_NEAR(first.rotation[2], 0.0f, 1e-6f);
    EXPECT_NEAR(first.rotation[3], std::cos(0.785f), 1e-6f);

    // Hamilton product key x correction; the z sign tells the operand order apart.
    const float a = kS45, b = kS45, d = correction.x, e = correction.w;
    const TrackKey& second = track.keys[1];
    // With a = b = 0.70711, d = 0.70683 and e = 0.70739 the product is about (0.4998, 0.5002,
    // -0.4998, 0.5002). Multiplied the other way round, z would be +0.4998 and the other parts
    // would stay the same.
    EXPECT_NEAR(second.rotation[0], b * d, 1e-6f);
    EXPECT_NEAR(second.rotation[1], e * a, 1e-6f);
    EXPECT_NEAR(second.rotation[2], -a * d, 1e-6f);
    EXPECT_NEAR(second.rotation[3], b * e, 1e-6f);

    // Compared with exact equality, because time, translation and scale are to be passed on
    // without any arithmetic.
    for (size_t k = 0; k < keys.size(); ++k) {
        EXPECT_EQ(track.keys[k].time, keys[k].time);
        EXPECT_EQ(track.keys[k].translation[0], keys[k].translation.x);
        EXPECT_EQ(track.keys[k].translation[1], keys[k].translation.y);
        EXPECT_EQ(track.keys[k].translation[2], keys[k].translation.z);
        EXPECT_EQ(track.keys[k].scale[0], keys[k].scale.x);
        EXPECT_EQ(track.keys[k].scale[1], keys[k].scale.y);
        EXPECT_EQ(track.keys[k].scale[2], keys[k].scale.z);
    }
}

TEST(MotionFactories, KeyFrameAnimationWithoutKeysStillNamesItsTrack) {
    BuildScene scene;
    auto* animation = As<AnimationChannel>(scene.builder.CreateKeyFrameAnimation("Walk", {}, HostCorrection()));
    ASSERT_NE(animation, nullptr);
    // The count is asserted first because at() throws when track 0 does not exist.
    ASSERT_EQ(animation->GetTracks().count(0), 1u);
    EXPECT_EQ(animation->GetTracks().at(0).name, "Walk");
    EXPECT_TRUE(animation->GetTracks().at(0).keys.empty());
}

// The zero quaternion must act as no rotation, while the turned one must give the same negated
// angle as the direct conversion.
TEST(MotionFactories, VectorMotionHasPositionRotationAndSize) {
    struct Case {
        D3DXQUATERNION rotation;
        D3DXVECTOR3 angles;
    };
    for (const Case& c : {Case{{0, 0, 0, 0}, {0, 0, 0}}, Case{{0, kS45, 0, kS45}, {-kHalfPi, 0, 0}}}) {
        BuildScene scene;
        Orb_Channel* motion = scene.builder.CreateVectorMotion("Target", {1, -2, 3}, c.rotation, {1, 1, 1});
        ASSERT_NE(motion, nullptr);
        EXPECT_EQ(motion->GetKindGuid(), ChannelGuids::VectorMotion);
        EXPECT_EQ(motion->GetChannelName(), "Target");
        const char* names[3] = {"Position Vector", "Rotation Vector", "Size Vector"};
        // The slot order is fixed: position in 0, rotation angles in 1, size in 2. The rotation
        // arrives as a quaternion but is stored as three angles.
        const D3DXVECTOR3 expected[3] = {{1, -2, 3}, c.angles, {1, 1, 1}};
        for (int slot = 0; slot < 3; ++slot) {
            auto* vector = As<VectorChannel>(motion->GetChild(slot));
            ASSERT_NE(vector, nullptr) << slot;
            EXPECT_EQ(vector->GetChannelName(), names[slot]);
            EXPECT_NEAR(vector->GetVector().x, expected[slot].x, 1e-5f) << names[slot];
            EXPECT_NEAR(vector->GetVector().y, expected[slot].y, 1e-5f) << names[slot];
            EXPECT_NEAR(vector->GetVector().z, expected[slot].z, 1e-5f) << names[slot];
            // Looks at the value child too, since the vector could be right while its children
            // hold something else.
            EXPECT_NEAR(ValueAt(vector, 0), expected[slot].x, 1e-5f) << names[slot];
        }
    }
}

}  // namespace
