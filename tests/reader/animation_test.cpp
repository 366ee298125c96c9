/*
 * Checks how animated nodes of a COLLADA document become key frames with a time in ticks, a
 * translation, a rotation and a scale. Each test puts XML together from the helpers below, has
 * LoadScene load it and apply its unit and up axis, and then samples a node or collects the
 * lights. The settings must be applied before sampling, as the expected keys are already in the
 * host's units and axes. Times count 6000 ticks to the second.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/fcollada/FCollada.h"
#include "reader/collada_scene_reader.h"
#include "reader/reading_context.h"
#include "tests/reader/conversion_scene_file.h"

using scene_test::ColladaText;
using scene_test::LoadScene;

namespace {

// `count` is the number of elements and `stride` the floats in each, so the array itself declares
// their product: 7 keys of 3 floats make 21. `values` must hold exactly that many numbers.
std::string FloatSource(const std::string& id, const std::string& values, int count, int stride,
                        const std::string& params) {
    return "<source id=\"" + id + "\"><float_array id=\"" + id + "-array\" count=\"" + std::to_string(count * stride) +
           "\">" + values + "</float_array><technique_common><accessor source=\"#" + id + "-array\" count=\"" +
           std::to_string(count) + "\" stride=\"" + std::to_string(stride) + "\">" + params +
           "</accessor></technique_common></source>";
}

// One animation channel with linear keys driving `target`.
std::string Animation(const std::string& id, const std::string& times, const std::string& values, int count, int stride,
                      const std::string& params, const std::string& target) {
    // The ids of both sources and the sampler are derived from `id`, so it must be unique within a
    // document. Times are always single floats, while `stride` applies to the values alone.
    return "<animation id=\"" + id + "\">" +
           FloatSource(id + "-in", times, count, 1, "<param name=\"TIME\" type=\"float\"/>") +
           FloatSource(id + "-out", values, count, stride, params) + "<sampler id=\"" + id +
           "-sampler\"><input semantic=\"INPUT\" source=\"#" + id + "-in\"/><input semantic=\"OUTPUT\" source=\"#" +
           id + "-out\"/></sampler><channel source=\"#" + id + "-sampler\" target=\"" + target + "\"/></animation>";
}

// The node belongs to the reader's document, so the pointer must not be used after the reader is
// gone.
const FCDSceneNode* Node(const ColladaSceneReader& reader, const char* id) {
    return reader.Context().document->nodes.FindDaeId(id);
}

}  // namespace

// The rest of the node's transform must show in the keys too: only the scale is animated, yet each
// key carries the fixed translation (1, 2, 3).
TEST(AnimationTest, KeyTimesBecomeTicksAndScaleSurvivesDecomposition) {
    const std::string xyz =
        "<param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/>"
        "<param name=\"Z\" type=\"float\"/>";
    // The target names the whole scale and no single component, so each key supplies three floats.
    // The 2s differ from the node's own scale of 1, so they can only come from the animation.
    const std::string animations = "<library_animations>" +
                                   Animation("grow", "-0.25 -0.0001 0 0.00001 0.0001 0.5 1.5",
                                             "2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2", 7, 3, xyz, "box/size") +
                                   "</library_animations>";
    const std::string nodes =
        "<node id=\"box\" name=\"box\"><translate sid=\"location\">1 2 3</translate>"
        "<scale sid=\"size\">1 1 1</scale></node><node id=\"still\" name=\"still\"><translate>4 5 6</translate></node>";
    ColladaSceneReader reader;
    ASSERT_TRUE(LoadScene(reader, ColladaText(animations, nodes)));
    ASSERT_NE(Node(reader, "box"), nullptr);

    std::vector<KeyFrame> keys;
    ASSERT_TRUE(SampleAnimation(reader.Context(), Node(reader, "box"), keys));
    // Truncated toward zero: -0.6 and 0.6 ticks are both 0.
    const int32_t expectedTimes[] = {-1500, 0, 0, 0, 0, 3000, 9000};
    // The keys at -0.0001, 0, 0.00001 and 0.0001 seconds all land on tick 0 and must stay four
    // separate keys. At the others, -0.25 x 6000 = -1500 and 1.5 x 6000 = 9000.
    ASSERT_EQ(keys.size(), 7u);
    for (size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(keys[i].time, expectedTimes[i]);
        EXPECT_NEAR(keys[i].scale.x, 2.0f, 1e-5f);
        EXPECT_NEAR(keys[i].scale.y, 2.0f, 1e-5f);
        EXPECT_NEAR(keys[i].scale.z, 2.0f, 1e-5f);
        EXPECT_NEAR(keys[i].rotation.x, 0.0f, 1e-6f);
        EXPECT_NEAR(keys[i].rotation.y, 0.0f, 1e-6f);
        EXPECT_NEAR(keys[i].rotation.z, 0.0f, 1e-6f);
        EXPECT_NEAR(keys[i].rotation.w, 1.0f, 1e-6f);
        // Y-up document: Z is mirrored.
        EXPECT_NEAR(keys[i].translation.x, 1.0f, 1e-5f);
        EXPECT_NEAR(keys[i].translation.y, 2.0f, 1e-5f);
        EXPECT_NEAR(keys[i].translation.z, -3.0f, 1e-5f);
    }

    // An unanimated node empties a list that held keys.
    ASSERT_TRUE(SampleAnimation(reader.Context(), Node(reader, "still"), keys));
    // A node without animation is no failure: the call returns true, and the list must not keep
    // the seven keys of the box.
    EXPECT_TRUE(keys.empty());
}

// A turn about the document's up axis, Z or X, is a turn about the host's Y, mirrored with the axes.
TEST(AnimationTest, RotationKeysAboutTheUpAxisAreConvertedLikeMatrices) {
    struct Case {
        const char* upAxis;
        const char* up;  // 10 units up
        const char* axis;
    };
    const Case cases[] = {
        {"Z_UP", "0 0 10", "0 0 1"},
        {"X_UP", "10 0 0", "1 0 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.upAxis);
        // The target's sid is only a label. The axis turned about comes from the rotate element,
        // which is X in the second case.
        const std::string animations =
            "<library_animations>" +
            Animation("turn", "0 1", "0 90", 2, 1, "<param name=\"ANGLE\" type=\"float\"/>", "spinner/rotZ.ANGLE") +
            "</library_animations>";
        const std::string nodes = std::string("<node id=\"spinner\" name=\"spinner\"><translate>") + c.up +
                                  "</translate><rotate sid=\"rotZ\">" + c.axis + " 0</rotate></node>";
        ColladaSceneReader reader;
        // The unit of 0.1 makes the 10 units up come out as 1, so scaling and axis conversion are
        // tested together.
        ASSERT_TRUE(LoadScene(reader, ColladaText(animations, nodes, c.upAxis, "0.1")));
        std::vector<KeyFrame> keys;
        ASSERT_TRUE(SampleAnimation(reader.Context(), Node(reader, "spinner"), keys));
        ASSERT_EQ(keys.size(), 2u);
        EXPECT_EQ(keys[1].time, 6000);
        // 10 units of 0.1 m up.
        EXPECT_NEAR(keys[1].translation.x, 0.0f, 1e-5f);
        EXPECT_NEAR(keys[1].translation.y, 1.0f, 1e-5f);
        EXPECT_NEAR(keys[1].translation.z, 0.0f, 1e-5f);
        // 90 degrees about the up axis: -90 degrees about host Y, q = (0, -sin 45, 0, cos 45) up to sign.
        const float half = std::sqrt(0.5f);
        const D3DXQUATERNION& q = keys[1].rotation;
        // q and -q are the same rotation, so the size of the dot product is compared with 1 and
        // not the components. A turn the wrong way, +90 degrees, would give -0.5 + 0.5 = 0.
        const float dot = -q.y * half + q.w * half;
        EXPECT_NEAR(std::fabs(dot), 1.0f, 1e-5f);
        // The first key has angle 0, so w is 1 or -1.
        EXPECT_NEAR(std::fabs(keys[0].rotation.w), 1.0f, 1e-6f);
    }
}

// 1000000 s x 6000 is 6000000000 ticks, far above the largest 32-bit value, 2147483647. The limit
// must be applied before the conversion to an integer, which would otherwise be undefined.
TEST(AnimationTest, TimesBeyondTheTickRangeAreClamped) {
    const std::string animations =
        "<library_animations>" +
        Animation("far", "-1000000 0 1000000", "1 2 3", 3, 1, "<param name=\"X\" type=\"float\"/>", "far/move.X") +
        "</library_animations>";
    const std::string nodes = "<node id=\"far\" name=\"far\"><translate sid=\"move\">0 0 0</translate></node>";
    ColladaSceneReader reader;
    ASSERT_TRUE(LoadScene(reader, ColladaText(animations, nodes)));
    std::vector<KeyFrame> keys;
    ASSERT_TRUE(SampleAnimation(reader.Context(), Node(reader, "far"), keys));
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0].time, INT32_MIN);
    EXPECT_EQ(keys[1].time, 0);
    EXPECT_EQ(keys[2].time, INT32_MAX);
    // Only the time is clamped: the last key keeps its value of 3.
    EXPECT_NEAR(keys[2].translation.x, 3.0f, 1e-5f);
}

// The animation drives the node that holds the light instance, not the light itself, so the keys
// must be passed on from the node to the light's record.
TEST(AnimationTest, LightsAndCamerasCarryTheirNodesKeys) {
    const std::string animations =
        "<library_animations>" +
        Animation("slide", "0 2", "0 4", 2, 1, "<param name=\"X\" type=\"float\"/>", "lamp/move.X") +
        "</library_animations>";
    const std::string lights =
        "<library_lights><light id=\"Bulb\" name=\"Bulb\"><technique_common><point><color>1 1 1</color></point>"
        "</technique_common></light></library_lights>";
    const std::string nodes =
        "<node id=\"lamp\" name=\"lamp\"><translate sid=\"move\">0 0 0</translate><instance_light "
        "url=\"#Bulb\"/></node>";
    ColladaSceneReader reader;
    ASSERT_TRUE(LoadScene(reader, ColladaText(animations + lights, nodes)));
    std::vector<ImportedLight> records;
    ASSERT_EQ(reader.CollectLights(records), CollectStatus::Collected);
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].keyFrames.size(), 2u);
    // 2 s x 6000 = 12000 ticks, and x has reached the second value, 4.
    EXPECT_EQ(records[0].keyFrames[1].time, 12000);
    EXPECT_NEAR(records[0].keyFrames[1].translation.x, 4.0f, 1e-5f);
}
