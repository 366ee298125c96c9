/*
 * Builds lights, and cameras where the two share behaviour, in a fresh scene and walks the
 * resulting channel tree from the owner down to its motion, target and parameter children. The
 * placement decides the shape of that tree: a still owner has a matrix in its motion slot, a
 * key-framed one an animation. The shared tests take an OwnerKind row that supplies the build
 * call, the expected matrix and the remaining checks, so the test bodies do not depend on the kind
 * of owner. Engine switches that refuse a kind of channel are set before building, to see what
 * survives.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/builder/builder_fixture.h"

namespace {

using namespace builder_fixture;

// Returns null for no match and also for several, so the non-null check after each call proves
// that exactly one channel of the kind was made.
Orb_Channel* OnlyChannelOf(const BuildScene& scene, const GUID& kind) {
    auto found = scene.OfKind(kind);
    return found.size() == 1 ? found[0] : nullptr;
}

TEST(LightChannels, StillLightCarriesItsPlacementAndParameters) {
    BuildScene scene;
    const ImportedLight light = MakeLight("Spot01");
    ASSERT_TRUE(scene.builder.BuildLight(light));

    Orb_Channel* channel = OnlyChannelOf(scene, ChannelGuids::Light);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->GetChannelName(), "Spot01");
    EXPECT_EQ(channel->GetInterfaceType(), 1);
    // An ordinary channel has creation flag 0; the target marker in the later test is the one
    // created with 1.
    EXPECT_EQ(scene.engine.CreationFlag(channel), 0);

    auto* motion = As<MatrixChannel>(channel->GetChild(ChannelSlots::Motion));
    ASSERT_NE(motion, nullptr);
    EXPECT_EQ(motion->GetChannelName(), "Value Motion");
    // A still placement is stored byte for byte. The turn that the key-frame test expects is not
    // applied here.
    EXPECT_EQ(std::memcmp(&motion->GetMatrix(), &light.matrix, sizeof light.matrix), 0);
    EXPECT_EQ(motion->GetChild(ChannelSlots::MotionTarget), nullptr);  // no target

    struct VectorSlot {
        int slot;
        const char* name;
        D3DXVECTOR3 value;
    };
    // The names are compared exactly, so "Annenuation" has to be spelled here just as the builder
    // spells it.
    for (const VectorSlot& v : {VectorSlot{ChannelSlots::Light::Diffuse, "Diffuse", {0.9f, 0.8f, 0.7f}},
                                VectorSlot{ChannelSlots::Light::Attenuation, "Annenuation", {1.0f, 0.05f, 0.002f}},
                                VectorSlot{ChannelSlots::Light::Specular, "Specular", {0.3f, 0.2f, 0.1f}}}) {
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
    // All five parameters are Value children holding floats, the integer light type included,
    // hence 1.0f for Type.
    for (const ValueSlot& v :
         {ValueSlot{ChannelSlots::Light::Range, "Range", 250.0f},
          ValueSlot{ChannelSlots::Light::Falloff, "Falloff", 1.5f},
          ValueSlot{ChannelSlots::Light::Theta, "Theta", 0.785375f}, ValueSlot{ChannelSlots::Light::Phi, "Phi", 1.2f},
          ValueSlot{ChannelSlots::Light::Type, "Type", 1.0f}}) {
        EXPECT_EQ(NameOf(channel->GetChild(v.slot)), v.name);
        EXPECT_FLOAT_EQ(ValueAt(channel, v.slot), v.value) << v.name;
    }
    // An absent child, not a black one, is how a light without an ambient colour looks.
    EXPECT_EQ(channel->GetChild(ChannelSlots::Light::Ambient), nullptr);
    // Without a target there is neither a marker object nor a target motion anywhere in the pool,
    // not just under this light.
    EXPECT_TRUE(scene.OfKind(ChannelGuids::Object).empty());
    EXPECT_TRUE(scene.OfKind(ChannelGuids::VectorMotion).empty());
}

struct AmbientCase {
    int type;
    Color4 ambient;
    // Whether the Ambient child should exist at all; the colour is compared only when it does.
    bool hasAmbient;
};

class LightAmbientAndType : public ::testing::TestWithParam<AmbientCase> {};

TEST_P(LightAmbientAndType, AmbientOnlyWhenAnyComponentIsSetAndTypeAsFloat) {
    const AmbientCase& c = GetParam();
    BuildScene scene;
    ImportedLight light = MakeLight("Omni");
    light.type = c.type;
    light.ambient = c.ambient;
    ASSERT_TRUE(scene.builder.BuildLight(light));
    Orb_Channel* channel = OnlyChannelOf(scene, ChannelGuids::Light);
    ASSERT_NE(channel, nullptr);
    EXPECT_FLOAT_EQ(ValueAt(channel, ChannelSlots::Light::Type), static_cast<float>(c.type));

    auto* ambient = As<VectorChannel>(channel->GetChild(ChannelSlots::Light::Ambient));
    // Compares presence with expectation in both directions, so a missing child and an unwanted
    // one both fail. The test then needs the null check below, since absence is a valid outcome.
    ASSERT_EQ(ambient != nullptr, c.hasAmbient);
    if (ambient) {
        EXPECT_EQ(ambient->GetChannelName(), "Ambient");
        // The components are read through the vector's own Value children in slots 0 to 2. For {0,
        // 0, 0, 1} all three are 0, although the alpha made the child exist.
        EXPECT_FLOAT_EQ(ValueAt(ambient, 0), c.ambient.r);
        EXPECT_FLOAT_EQ(ValueAt(ambient, 1), c.ambient.g);
        EXPECT_FLOAT_EQ(ValueAt(ambient, 2), c.ambient.b);
        EXPECT_EQ(NameOf(ambient->GetChild(2)), "B");
    }
}

// The rows vary the type together with the colour: 2, 1 and 0 must each arrive as the same number
// in float form. Single non-zero components in red, blue and alpha each suffice to create the
// child.
INSTANTIATE_TEST_SUITE_P(Lights, LightAmbientAndType,
                         ::testing::Values(AmbientCase{2, {0, 0, 0, 0}, false},  // point
                                           AmbientCase{1, {0, 0, 0, 1}, true},   // alpha alone counts
                                           AmbientCase{0, {0.25f, 0, 0, 0}, true},
                                           AmbientCase{0, {0, 0, 0.5f, 0}, true}));

// Lights and cameras share how they are placed: a still one with a target gets the "Target" vector
// motion under its "Value Motion" and a marker object holding the same target; a key-framed one gets
// its keys turned by the motion correction and never a target.
struct OwnerKind {
    const char* what;
    GUID kind;
    // Builds one owner named `name` with a target, and `keyFrames`, into `scene`.
    bool (*build)(BuildScene& scene, const char* name, const std::vector<KeyFrame>& keyFrames);
    // Gives the placement that build used for the same name, so a test can compare matrices
    // without seeing the imported light or camera.
    D3DXMATRIX (*matrix)(const char* name);
    // What else the owner carries, built whether or not the marker could be made.
    void (*expectTheRest)(const Orb_Channel& owner);
};

// One row for each kind of owner. The lambdas capture nothing, which is what lets them convert to
// the plain function pointers of OwnerKind. Both rows must set the target {4, -5, 6}, because the
// shared test checks those numbers directly.
const OwnerKind kOwners[] = {
    {"light", ChannelGuids::Light,
     [](BuildScene& scene, const char* name, const std::vector<KeyFrame>& keyFrames) {
         ImportedLight light = MakeLight(name);
         light.hasTarget = true;
         light.targetPosition = {4, -5, 6};
         light.keyFrames = keyFrames;
         return scene.builder.BuildLight(light);
     },
     [](const char* name) { return MakeLight(name).matrix; },
     [](const Orb_Channel& owner) {
         EXPECT_EQ(NameOf(owner.GetChild(ChannelSlots::Light::Specular)), "Specular");
         EXPECT_FLOAT_EQ(ValueAt(&owner, ChannelSlots::Light::Range), 250.0f);
     }},
    {"camera", ChannelGuids::Camera,
     [](BuildScene& scene, const char* name, const std::vector<KeyFrame>& keyFrames) {
         ImportedCamera camera = MakeCamera(name, 60.0f, 1.0f, 100.0f);
         camera.hasTarget = true;
         camera.targetPosition = {4, -5, 6};
         camera.keyFrames = keyFrames;
         return scene.builder.BuildCamera(camera);
     },
     [](const char* name) { return MakeCamera(name, 60.0f, 1.0f, 100.0f).matrix; },
     [](const Orb_Channel& owner) {
         // Only the motion and the projection hang from a camera.
         EXPECT_NE(owner.GetChild(ChannelSlots::Camera::Projection), nullptr);
         EXPECT_EQ(owner.Children().size(), 2u);
     }},
};

class LightOrCameraTarget : public ::testing::TestWithParam<OwnerKind> {};

// Runs the whole check twice, with and without the marker. The target motion must hang from the
// owner in both runs, which shows that it does not depend on the marker object.
TEST_P(LightOrCameraTarget, StillOwnerGetsTargetMotionAndMarker) {
    const OwnerKind& owner = GetParam();
    for (bool markerFails : {false, true}) {
        SCOPED_TRACE(markerFails ? "marker creation fails" : "marker created");
        BuildScene scene;
        if (markerFails) scene.engine.FailCreation(ChannelGuids::Object, true);
        // The empty key list is what makes the owner still. The build must report success even
        // when the marker is refused.
        ASSERT_TRUE(owner.build(scene, "Spot01", {}));

        Orb_Channel* channel = OnlyChannelOf(scene, owner.kind);
        ASSERT_NE(channel, nullptr);
        EXPECT_EQ(channel->GetChannelName(), "Spot01");
        EXPECT_EQ(channel->GetInterfaceType(), 1);
        auto* motion = As<MatrixChannel>(channel->GetChild(ChannelSlots::Motion));
        ASSERT_NE(motion, nullptr);
        EXPECT_EQ(motion->GetChannelName(), "Value Motion");
        // Held in a local variable because the comparison needs an address and the function
        // returns by value.
        const D3DXMATRIX matrix = owner.matrix("Spot01");
        EXPECT_EQ(std::memcmp(&motion->GetMatrix(), &matrix, sizeof matrix), 0);
        Orb_Channel* target = motion->GetChild(ChannelSlots::MotionTarget);
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(target->GetKindGuid(), ChannelGuids::VectorMotion);
        EXPECT_EQ(target->GetChannelName(), "Target");
        auto* position = As<VectorChannel>(target->GetChild(ChannelSlots::VectorMotion::Position));
        ASSERT_NE(position, nullptr);
        EXPECT_FLOAT_EQ(position->GetVector().x, 4.0f);
        EXPECT_FLOAT_EQ(position->GetVector().y, -5.0f);
        EXPECT_FLOAT_EQ(position->GetVector().z, 6.0f);
        auto* rotation = As<VectorChannel>(target->GetChild(ChannelSlots::VectorMotion::Rotation));
        ASSERT_NE(rotation, nullptr);
        // The target only has a position, but its motion still gets a rotation vector, filled with
        // zeros.
        EXPECT_EQ(rotation->GetVector().x, 0.0f);
        EXPECT_EQ(rotation->GetVector().y, 0.0f);
        EXPECT_EQ(rotation->GetVector().z, 0.0f);

        auto markers = scene.OfKind(ChannelGuids::Object);
        if (markerFails) {
            EXPECT_TRUE(markers.empty());
        } else {
            ASSERT_EQ(markers.size(), 1u);
            EXPECT_EQ(markers[0]->GetChannelName(), "NULL Spot01 target");
            EXPECT_EQ(scene.engine.CreationFlag(markers[0]), 1);
            EXPECT_EQ(markers[0]->GetChild(ChannelSlots::Motion), target);  // one target, two parents
            // The marker carries the shared target motion and nothing else.
            EXPECT_EQ(markers[0]->Children().size(), 1u);
            EXPECT_EQ(markers[0]->GetInterfaceType(), 0);
        }
        owner.expectTheRest(*channel);
    }
}

// The build functions set a target every time, so the absence of target channels below comes from
// the key frames taking precedence, not from a missing input.
TEST_P(LightOrCameraTarget, KeyFramedOwnerGetsCorrectedKeysAndNeverATarget) {
    const OwnerKind& owner = GetParam();
    BuildScene scene;
    std::vector<KeyFrame> keyFrames(2);
    // The components run x, y, z, w, so this is the identity rotation and whatever the stored key
    // holds beyond it is the correction itself.
    keyFrames[0].rotation = {0, 0, 0, 1};
    keyFrames[1].time = 3000;
    keyFrames[1].rotation = {0, 0, 0, 1};
    keyFrames[1].translation = {7, 8, 9};
    ASSERT_TRUE(owner.build(scene, "Sun", keyFrames));

    Orb_Channel* channel = OnlyChannelOf(scene, owner.kind);
    ASSERT_NE(channel, nullptr);
    auto* animation = As<AnimationChannel>(channel->GetChild(ChannelSlots::Motion));
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->GetChannelName(), "Matrix set");
    ASSERT_EQ(animation->GetTracks().count(0), 1u);
    const HostTrack& track = animation->GetTracks().at(0);
    EXPECT_EQ(track.name, "Matrix set");
    ASSERT_EQ(track.keys.size(), 2u);
    // An identity key stores the 1.57 correction about x.
    for (const TrackKey& key : track.keys) {
        // A quaternion holds the half angle: 1.57 / 2 = 0.785, so x is about 0.7068 and w about
        // 0.7074. The tolerance leaves room for float rounding in the multiplication.
        EXPECT_NEAR(key.rotation[0], std::sin(0.785f), 1e-6f);
        EXPECT_NEAR(key.rotation[1], 0.0f, 1e-6f);
        EXPECT_NEAR(key.rotation[2], 0.0f, 1e-6f);
        EXPECT_NEAR(key.rotation[3], std::cos(0.785f), 1e-6f);
    }
    // Time and translation pass through unchanged; only the rotation is corrected.
    EXPECT_EQ(track.keys[1].time, 3000);
    EXPECT_EQ(track.keys[1].translation[2], 9.0f);

    // The animation takes the place of the still matrix, so no Matrix channel may be left in the
    // pool beside it.
    EXPECT_TRUE(scene.OfKind(ChannelGuids::Matrix).empty());
    EXPECT_TRUE(scene.OfKind(ChannelGuids::VectorMotion).empty());
    EXPECT_TRUE(scene.OfKind(ChannelGuids::Object).empty());
}

// The last argument names each instance after its row, "light" or "camera". gtest needs these
// names to be unique and free of spaces, which a new row must respect.
INSTANTIATE_TEST_SUITE_P(Owners, LightOrCameraTarget, ::testing::ValuesIn(kOwners),
                         [](const ::testing::TestParamInfo<OwnerKind>& info) { return std::string(info.param.what); });

TEST(LightChannels, NoLightChannelMeansNotListed) {
    BuildScene scene;
    scene.engine.FailCreation(ChannelGuids::Light, true);
    EXPECT_FALSE(scene.builder.BuildLight(MakeLight("Spot01")));
    // With the light channel refused, none of its children may be left behind as orphans in the
    // pool.
    EXPECT_TRUE(scene.Channels().empty());

    HostSceneBuilder unbound;
    EXPECT_FALSE(unbound.BuildLight(MakeLight("Spot01")));
}

}  // namespace
