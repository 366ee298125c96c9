/*
 * Builds lights through a bound builder and checks the channels they leave in the pool, addressing
 * children by plain slot numbers. Each test fills a light with MakeLight, changes the fields it is
 * about, builds it once per scene and then reads the tree downwards from the single light channel.
 * Slot 0 of the light holds its placement, a matrix when still or an animation when key-framed,
 * and the numbers after it hold colours and parameters. A target adds a motion shared by the light
 * and a marker object.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/builder/core_test_support.h"

namespace {

// Returns a light with no target, key frames or ambient colour set; tests add those to their own
// copy. The other parameters differ from one another, so a value that lands in the wrong slot
// shows up as a mismatch.
ImportedLight MakeLight(const char* name) {
    ImportedLight light;
    light.name = name;
    light.type = 1;
    // Fills the matrix row by row with 0, 0.5, 1 and so on up to 7.5. All entries differ, so
    // swapped rows and columns would be noticed; m[2][1] is i = 9, that is 4.5.
    for (int i = 0; i < 16; ++i) light.matrix.m[i / 4][i % 4] = 0.5f * static_cast<float>(i);
    light.diffuse = {0.9f, 0.8f, 0.7f, 1.0f};
    light.specular = {0.3f, 0.2f, 0.1f, 1.0f};
    light.attenuation = {1.0f, 0.05f, 0.002f};
    light.range = 250.0f;
    light.theta = 0.785375f;
    light.phi = 1.2f;
    light.falloff = 1.5f;
    return light;
}

// Null stands for none as well as for more than one, so callers that assert non-null have also
// shown the channel to be unique.
Orb_Channel* OnlyChannelOf(const BoundBuilder& scene, const GUID& kind) {
    auto found = scene.OfKind(kind);
    return found.size() == 1 ? found[0] : nullptr;
}

TEST(LightChannels, StillLightCarriesItsPlacementAndParameters) {
    BoundBuilder scene;
    const ImportedLight light = MakeLight("Spot01");
    ASSERT_TRUE(scene.builder.BuildLight(light));

    Orb_Channel* channel = OnlyChannelOf(scene, ChannelGuids::Light);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->GetChannelName(), "Spot01");
    EXPECT_EQ(channel->GetInterfaceType(), 1);
    EXPECT_EQ(scene.engine.CreationFlag(channel), 0);

    auto* motion = As<MatrixChannel>(channel->GetChild(0));
    ASSERT_NE(motion, nullptr);
    EXPECT_EQ(motion->GetChannelName(), "Value Motion");
    // The bytes must match exactly, since a still light keeps the imported matrix without any
    // correction.
    EXPECT_EQ(std::memcmp(&motion->GetMatrix(), &light.matrix, sizeof light.matrix), 0);
    // Slot 3 of the motion is where the target would hang, as the test with a target shows.
    EXPECT_EQ(motion->GetChild(3), nullptr);  // no target

    struct VectorSlot {
        int slot;
        const char* name;
        D3DXVECTOR3 value;
    };
    // Vectors sit in slots 1, 2 and 8, not side by side; the plain values fill 3 to 7 between
    // them. Only three components are compared, so the alpha of 1 in the colours plays no part.
    for (const VectorSlot& v : {VectorSlot{1, "Diffuse", {0.9f, 0.8f, 0.7f}},
                                VectorSlot{2, "Annenuation", {1.0f, 0.05f, 0.002f}},
                                VectorSlot{8, "Specular", {0.3f, 0.2f, 0.1f}}}) {
        auto* vector = As<VectorChannel>(channel->GetChild(v.slot));
        ASSERT_NE(vector, nullptr) << v.name;
        EXPECT_EQ(vector->GetChannelName(), v.name);
        EXPECT_FLOAT_EQ(vector->GetVector().x, v.value.x) << v.name;
        EXPECT_FLOAT_EQ(vector->GetVector().y, v.value.y) << v.name;
        EXPECT_FLOAT_EQ(vector->GetVector().z, v.value.z) << v.name;
    }
    struct ValueSlot {
        int slot;
        const char* name;
        float value;
    };
    // The light type comes back as 1.0f because it is kept in a Value channel like the other
    // numbers.
    for (const ValueSlot& v : {ValueSlot{3, "Range", 250.0f}, ValueSlot{4, "Falloff", 1.5f},
                               ValueSlot{5, "Theta", 0.785375f}, ValueSlot{6, "Phi", 1.2f},
                               ValueSlot{7, "Type", 1.0f}}) {
        EXPECT_EQ(NameOf(channel->GetChild(v.slot)), v.name);
        EXPECT_FLOAT_EQ(ValueAt(channel, v.slot), v.value) << v.name;
    }
    // Slot 9 is for the ambient colour and stays empty when that colour is not set.
    EXPECT_EQ(channel->GetChild(9), nullptr);
    EXPECT_TRUE(scene.OfKind(ChannelGuids::Object).empty());
    EXPECT_TRUE(scene.OfKind(ChannelGuids::VectorMotion).empty());
}

struct AmbientCase {
    int type;
    Color4 ambient;
    // Says whether slot 9 should be filled, separately from the colour, because a colour with red,
    // green and blue at 0 can go either way depending on its alpha.
    bool hasAmbient;
};

class LightAmbientAndType : public ::testing::TestWithParam<AmbientCase> {};

TEST_P(LightAmbientAndType, AmbientOnlyWhenAnyComponentIsSetAndTypeAsFloat) {
    const AmbientCase& c = GetParam();
    BoundBuilder scene;
    ImportedLight light = MakeLight("Omni");
    light.type = c.type;
    light.ambient = c.ambient;
    ASSERT_TRUE(scene.builder.BuildLight(light));
    Orb_Channel* channel = OnlyChannelOf(scene, ChannelGuids::Light);
    ASSERT_NE(channel, nullptr);
    // Checked for every row, so the type is seen to arrive whether or not there is an ambient
    // colour.
    EXPECT_FLOAT_EQ(ValueAt(channel, 7), static_cast<float>(c.type));

    auto* ambient = As<VectorChannel>(channel->GetChild(9));
    // Fails for a missing child and for an unwanted one alike.
    ASSERT_EQ(ambient != nullptr, c.hasAmbient);
    if (ambient) {
        EXPECT_EQ(ambient->GetChannelName(), "Ambient");
        // Reads the colour through the vector's component children, not through GetVector, which
        // shows that those children exist and hold the values.
        EXPECT_FLOAT_EQ(ValueAt(ambient, 0), c.ambient.r);
        EXPECT_FLOAT_EQ(ValueAt(ambient, 1), c.ambient.g);
        EXPECT_FLOAT_EQ(ValueAt(ambient, 2), c.ambient.b);
        EXPECT_EQ(NameOf(ambient->GetChild(2)), "B");
    }
}

INSTANTIATE_TEST_SUITE_P(Lights, LightAmbientAndType,
                         ::testing::Values(AmbientCase{2, {0, 0, 0, 0}, false},  // point
                                           AmbientCase{1, {0, 0, 0, 1}, true},   // alpha alone counts
                                           AmbientCase{0, {0.25f, 0, 0, 0}, true},
                                           AmbientCase{0, {0, 0, 0.5f, 0}, true}));

TEST(LightChannels, KeyFramedLightGetsCorrectedKeysAndNeverATarget) {
    BoundBuilder scene;
    ImportedLight light = MakeLight("Sun");
    // The target is set on purpose: key frames must win over it, and the checks at the end look
    // for any target channel that slipped through.
    light.hasTarget = true;
    light.targetPosition = {1, 2, 3};
    // Two keys are enough to tell a correction applied to the whole track from one applied to the
    // first key only.
    light.keyFrames.resize(2);
    light.keyFrames[0].rotation = {0, 0, 0, 1};
    light.keyFrames[1].time = 3000;
    light.keyFrames[1].rotation = {0, 0, 0, 1};
    light.keyFrames[1].translation = {7, 8, 9};
    ASSERT_TRUE(scene.builder.BuildLight(light));

    Orb_Channel* channel = OnlyChannelOf(scene, ChannelGuids::Light);
    ASSERT_NE(channel, nullptr);
    auto* animation = As<AnimationChannel>(channel->GetChild(0));
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->GetChannelName(), "Matrix set");
    ASSERT_EQ(animation->GetTracks().count(0), 1u);
    const HostTrack& track = animation->GetTracks().at(0);
    EXPECT_EQ(track.name, "Matrix set");
    ASSERT_EQ(track.keys.size(), 2u);
    // An identity key stores the 1.57 correction about x.
    for (const TrackKey& key : track.keys) {
        // Half of 1.57 is 0.785, the angle a quaternion stores, giving roughly (0.7068, 0, 0,
        // 0.7074). Both keys started as the identity, so both must end up with this value.
        EXPECT_NEAR(key.rotation[0], std::sin(0.785f), 1e-6f);
        EXPECT_NEAR(key.rotation[1], 0.0f, 1e-6f);
        EXPECT_NEAR(key.rotation[2], 0.0f, 1e-6f);
        EXPECT_NEAR(key.rotation[3], std::cos(0.785f), 1e-6f);
    }
    EXPECT_EQ(track.keys[1].time, 3000);
    // The translation is left as imported; the correction turns the key without moving it.
    EXPECT_EQ(track.keys[1].translation[2], 9.0f);

    // No still matrix, target motion or marker may exist in the whole pool, not merely under the
    // light.
    EXPECT_TRUE(scene.OfKind(ChannelGuids::Matrix).empty());
    EXPECT_TRUE(scene.OfKind(ChannelGuids::VectorMotion).empty());
    EXPECT_TRUE(scene.OfKind(ChannelGuids::Object).empty());
}

TEST(LightChannels, StillLightWithTargetGetsTargetMotionAndMarker) {
    for (bool markerFails : {false, true}) {
        SCOPED_TRACE(markerFails ? "marker creation fails" : "marker created");
        BoundBuilder scene;
        // Has to come before BuildLight, since the marker is created during that call. The build
        // must still succeed.
        if (markerFails) scene.engine.FailCreation(ChannelGuids::Object, true);
        ImportedLight light = MakeLight("Spot01");
        light.hasTarget = true;
        light.targetPosition = {4, -5, 6};
        ASSERT_TRUE(scene.builder.BuildLight(light));

        Orb_Channel* channel = OnlyChannelOf(scene, ChannelGuids::Light);
        ASSERT_NE(channel, nullptr);
        Orb_Channel* motion = channel->GetChild(0);
        ASSERT_NE(As<MatrixChannel>(motion), nullptr);
        // The target hangs from the matrix in slot 0, not from the light itself.
        Orb_Channel* target = motion->GetChild(3);
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(target->GetKindGuid(), ChannelGuids::VectorMotion);
        EXPECT_EQ(target->GetChannelName(), "Target");
        auto* position = As<VectorChannel>(target->GetChild(0));
        ASSERT_NE(position, nullptr);
        EXPECT_FLOAT_EQ(position->GetVector().y, -5.0f);
        auto* rotation = As<VectorChannel>(target->GetChild(1));
        ASSERT_NE(rotation, nullptr);
        // A target has a position but no direction, so its rotation vector is present and exactly
        // zero.
        EXPECT_EQ(rotation->GetVector().x, 0.0f);
        EXPECT_EQ(rotation->GetVector().y, 0.0f);
        EXPECT_EQ(rotation->GetVector().z, 0.0f);

        auto markers = scene.OfKind(ChannelGuids::Object);
        if (markerFails) {
            EXPECT_TRUE(markers.empty());
        } else {
            ASSERT_EQ(markers.size(), 1u);
            EXPECT_EQ(markers[0]->GetChannelName(), "NULL Spot01 target");
            // The marker is created with flag 1, unlike the light, whose flag is 0.
            EXPECT_EQ(scene.engine.CreationFlag(markers[0]), 1);
            EXPECT_EQ(markers[0]->GetChild(0), target);  // one target, two parents
            EXPECT_EQ(markers[0]->Children().size(), 1u);
            EXPECT_EQ(markers[0]->GetInterfaceType(), 0);
        }
        // The rest of the light is built either way.
        EXPECT_EQ(NameOf(channel->GetChild(8)), "Specular");
        EXPECT_FLOAT_EQ(ValueAt(channel, 3), 250.0f);
    }
}

TEST(LightChannels, NoLightChannelMeansNotListed) {
    BoundBuilder scene;
    scene.engine.FailCreation(ChannelGuids::Light, true);
    EXPECT_FALSE(scene.builder.BuildLight(MakeLight("Spot01")));
    // Nothing at all may remain when the light channel is refused, so no child was created ahead
    // of its parent and left there.
    EXPECT_TRUE(scene.Channels().empty());

    // A builder that was never bound has no pool to build into and reports failure.
    HostSceneBuilder unbound;
    EXPECT_FALSE(unbound.BuildLight(MakeLight("Spot01")));
}

}  // namespace
