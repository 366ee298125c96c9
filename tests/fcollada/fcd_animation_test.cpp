// Animation channels bound to node transforms, curve evaluation and sampled node animation.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/fcollada/fcd_test_support.h"

using namespace fcdtest;

namespace {

struct Sampler {
    std::string times = "0 1";
    int keys = 2;
    std::string outputs = "0 1";
    int stride = 1;
    std::string interpolations;  // empty: no INTERPOLATION input
    std::string inTangents;      // empty: no tangent inputs
    std::string outTangents;
    int tangentStride = 0;

    Sampler& Times(std::string values, int count) {
        times = std::move(values);
        keys = count;
        return *this;
    }
    Sampler& Outputs(std::string values, int valuesPerKey = 1) {
        outputs = std::move(values);
        stride = valuesPerKey;
        return *this;
    }
    Sampler& Interpolations(std::string names) {
        interpolations = std::move(names);
        return *this;
    }
    Sampler& Tangents(std::string in, std::string out, int valuesPerTangent) {
        inTangents = std::move(in);
        outTangents = std::move(out);
        tangentStride = valuesPerTangent;
        return *this;
    }
};

// One <animation> with its sources, sampler and channel.
std::string Animation(const std::string& id, const std::string& target, const Sampler& s) {
    std::string text = "<animation id=\"" + id + "\">" + FloatSource(id + "-in", s.times, s.keys) +
                       FloatSource(id + "-out", s.outputs, s.keys, s.stride);
    std::string inputs =
        "<input semantic=\"INPUT\" source=\"#" + id + "-in\"/><input semantic=\"OUTPUT\" source=\"#" + id + "-out\"/>";
    if (!s.interpolations.empty()) {
        text += NameSource(id + "-interp", s.interpolations, s.keys);
        inputs += "<input semantic=\"INTERPOLATION\" source=\"#" + id + "-interp\"/>";
    }
    if (!s.inTangents.empty()) {
        text += FloatSource(id + "-intan", s.inTangents, s.keys, s.stride * s.tangentStride) +
                FloatSource(id + "-outtan", s.outTangents, s.keys, s.stride * s.tangentStride);
        inputs += "<input semantic=\"IN_TANGENT\" source=\"#" + id +
                  "-intan\"/><input semantic=\"OUT_TANGENT\" source=\"#" + id + "-outtan\"/>";
    }
    return text + "<sampler id=\"" + id + "-sampler\">" + inputs + "</sampler><channel source=\"#" + id +
           "-sampler\" target=\"" + target + "\"/></animation>";
}

const char* const kTransforms =
    "<translate sid=\"t\">0 0 0</translate><rotate sid=\"r\">0 0 1 0</rotate>"
    "<matrix sid=\"m\">1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</matrix><scale sid=\"s\">1 1 1</scale>";

Loaded LoadAnimatedNode(const std::string& animations, const std::string& transforms = kTransforms) {
    return LoadBody("<library_animations>" + animations + "</library_animations>" +
                    Scene("<node id=\"n\">" + transforms + "</node>"));
}

FCDTransform* TransformBySid(const FCDSceneNode* node, const std::string& sid) {
    for (const auto& transform : node->transforms) {
        if (transform->sid == sid) return transform.get();
    }
    return nullptr;
}

FMMatrix44 RotationZ(float degrees, float tx = 0, float ty = 0, float tz = 0) {
    const double radians = degrees * 3.14159265358979323846 / 180.0;
    const auto c = static_cast<float>(std::cos(radians));
    const auto s = static_cast<float>(std::sin(radians));
    FMMatrix44 m;
    m.m[0][0] = c;
    m.m[0][1] = s;
    m.m[1][0] = -s;
    m.m[1][1] = c;
    m.m[3][0] = tx;
    m.m[3][1] = ty;
    m.m[3][2] = tz;
    return m;
}

struct InterpolationCase {
    const char* name;
    const char* target;
    Sampler sampler;
    float time;
    std::vector<float> expected;
};

TEST(FcdAnimationCurve, EvaluatesEachInterpolationBetweenKeys) {
    const InterpolationCase cases[] = {
        {"step holds the earlier key", "n/t.X", Sampler().Interpolations("STEP STEP"), 0.5f, {0.0f}},
        {"linear", "n/t.X", Sampler().Outputs("0 2").Interpolations("LINEAR LINEAR"), 0.25f, {0.5f}},
        {"linear without interpolation input", "n/t.X", Sampler().Outputs("0 2"), 0.75f, {1.5f}},
        {"held before the first key", "n/t.X", Sampler().Outputs("3 5"), -1.0f, {3.0f}},
        {"held after the last key", "n/t.X", Sampler().Outputs("3 5"), 7.0f, {5.0f}},
        // Control points (0.75, 0) and (0.75, 1): parameter 0.5 lies at time 0.6875, value 0.5.
        {"bezier, two-dimensional tangents",
         "n/t.X",
         Sampler().Interpolations("BEZIER BEZIER").Tangents("0 0 0.75 1", "0.75 0 1 1", 2),
         0.6875f,
         {0.5f}},
        {"bezier, control values at the thirds",
         "n/t.X",
         Sampler().Interpolations("BEZIER BEZIER").Tangents("0 1", "1 1", 1),
         0.5f,
         {0.875f}},
        {"bezier on three values",
         "n/t",
         Sampler()
             .Outputs("0 0 0 1 2 3", 3)
             .Interpolations("BEZIER BEZIER")
             .Tangents("0 0 0 0 0 0 0.75 1 0.75 2 0.75 3", "0.75 0 0.75 0 0.75 0 1 1 1 2 1 3", 2),
         0.6875f,
         {0.5f, 1.0f, 1.5f}},
        {"hermite, flat tangents",
         "n/t.X",
         Sampler().Interpolations("HERMITE HERMITE").Tangents("0 0", "0 0", 1),
         0.25f,
         {0.15625f}},
        {"hermite, two-dimensional tangents",
         "n/t.X",
         Sampler().Interpolations("HERMITE HERMITE").Tangents("0 0 1 3", "1 3 0 0", 2),
         0.25f,
         {0.4375f}},
    };
    for (const InterpolationCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Loaded loaded = LoadAnimatedNode(Animation("a", c.target, c.sampler));
        ASSERT_TRUE(loaded.ok);
        EXPECT_THAT(loaded.reports, ::testing::IsEmpty());
        FCDTransform* transform = TransformBySid(loaded.Node("n"), "t");
        ASSERT_NE(transform, nullptr);
        ASSERT_EQ(transform->animations.size(), 1u);
        const FCDAnimationCurve* curve = transform->animations[0].curve;
        ASSERT_EQ(curve->GetKeyCount(), 2u);
        std::vector<float> out(c.expected.size(), -100.0f);
        curve->Evaluate(c.time, out.data());
        for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], c.expected[i], 1e-5f) << "value " << i;
    }
}

TEST(FcdAnimationCurve, CurveWithoutKeysLeavesTheOutputAlone) {
    FCDAnimationCurve curve;
    curve.stride = 2;
    float out[2] = {7.0f, 8.0f};
    curve.Evaluate(0.5f, out);
    EXPECT_EQ(out[0], 7.0f);
    EXPECT_EQ(out[1], 8.0f);
}

struct TargetCase {
    const char* name;
    const char* target;
    const char* sid;
    Sampler sampler;
    int32_t firstValue;
    int32_t valueCount;
    FMMatrix44 matrixAtLastKey;
};

FMMatrix44 Translation(float x, float y, float z) {
    FMMatrix44 m;
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    return m;
}

FMMatrix44 ScaleZ(float z) {
    FMMatrix44 m;
    m.m[2][2] = z;
    return m;
}

TEST(FcdAnimationCurve, BindsEveryTargetFormToTheTransformValues) {
    const TargetCase cases[] = {
        {"rotate .ANGLE", "n/r.ANGLE", "r", Sampler().Outputs("0 90"), 3, 1, RotationZ(90)},
        {"rotate .angle in lower case", "n/r.angle", "r", Sampler().Outputs("0 90"), 3, 1, RotationZ(90)},
        {"matrix (0)(3) is the x translation", "n/m(0)(3)", "m", Sampler().Outputs("0 5"), 3, 1, Translation(5, 0, 0)},
        {"matrix (2)(3) is the z translation", "n/m(2)(3)", "m", Sampler().Outputs("0 6"), 11, 1, Translation(0, 0, 6)},
        {"whole matrix", "n/m", "m",
         Sampler().Outputs("1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1  1 0 0 1 0 1 0 2 0 0 1 3 0 0 0 1", 16), 0, 16,
         Translation(1, 2, 3)},
        {"translate (1)", "n/t(1)", "t", Sampler().Outputs("0 4"), 1, 1, Translation(0, 4, 0)},
        {"whole translate", "n/t", "t", Sampler().Outputs("0 0 0 1 2 3", 3), 0, 3, Translation(1, 2, 3)},
        {"scale .Z", "n/s.Z", "s", Sampler().Outputs("1 3"), 2, 1, ScaleZ(3)},
    };
    for (const TargetCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Loaded loaded = LoadAnimatedNode(Animation("a", c.target, c.sampler));
        ASSERT_TRUE(loaded.ok);
        EXPECT_THAT(loaded.reports, ::testing::IsEmpty());
        const FCDSceneNode* node = loaded.Node("n");
        ASSERT_NE(node, nullptr);
        const FCDTransform* transform = TransformBySid(node, c.sid);
        ASSERT_NE(transform, nullptr);
        ASSERT_EQ(transform->animations.size(), 1u);
        EXPECT_EQ(transform->animations[0].firstValue, c.firstValue);
        EXPECT_EQ(transform->animations[0].valueCount, c.valueCount);
        for (const auto& other : node->transforms) {
            if (other.get() != transform) {
                EXPECT_FALSE(other->IsAnimated()) << other->sid;
            }
        }
        FCDSceneNodeTools::ClearSampledAnimation();
        FCDSceneNodeTools::GenerateSampledAnimation(node);
        ASSERT_EQ(FCDSceneNodeTools::GetSampledAnimationKeys().size(), 2u);
        ASSERT_EQ(FCDSceneNodeTools::GetSampledAnimationMatrices().size(), 2u);
        ExpectMatrixNear(FCDSceneNodeTools::GetSampledAnimationMatrices()[1], c.matrixAtLastKey);
        ExpectMatrixNear(FCDSceneNodeTools::GetSampledAnimationMatrices()[0], FMMatrix44::Identity());
    }
}

struct BadChannelCase {
    const char* name;
    std::string animation;
    const char* reportPart;
};

TEST(FcdAnimationCurve, ReportsAndSkipsChannelsThatDoNotFit) {
    const std::string broken = "<animation id=\"b\">" + FloatSource("b-in", "0 1", 2) +
                               "<sampler id=\"b-sampler\"><input semantic=\"INPUT\" source=\"#b-in\"/></sampler>"
                               "<channel source=\"#b-sampler\" target=\"n/t.X\"/></animation>";
    const BadChannelCase cases[] = {
        {"unknown node", Animation("a", "ghost/t.X", {}), "names nothing"},
        {"unknown sid", Animation("a", "n/nosuch.X", {}), "names nothing"},
        {"no node part", Animation("a", "t.X", {}), "addresses no transform"},
        {"unknown member", Animation("a", "n/t.W", {}), "addresses no value"},
        {"angle of a translate", Animation("a", "n/t.ANGLE", {}), "addresses no value"},
        {"matrix element out of range", Animation("a", "n/m(4)(0)", {}), "addresses no value"},
        {"index out of range", Animation("a", "n/t(3)", {}), "addresses no value"},
        {"stride against one value", Animation("a", "n/t.X", Sampler().Outputs("0 0 0 1 1 1", 3)), "values per key"},
        {"stride against the whole transform", Animation("a", "n/m", Sampler().Outputs("0 1")), "values per key"},
        {"outputs against inputs", Animation("a", "n/t.X", Sampler().Times("0 1 2", 3).Outputs("0 1")), "outputs for"},
        {"times not ascending", Animation("a", "n/t.X", Sampler().Times("1 0", 2)), "not ascending"},
        {"sampler without output", broken, "lacks"},
        {"channel without sampler", "<animation><channel source=\"#nowhere\" target=\"n/t.X\"/></animation>",
         "names no sampler"},
    };
    for (const BadChannelCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Loaded loaded = LoadAnimatedNode(c.animation);
        ASSERT_TRUE(loaded.ok);
        EXPECT_TRUE(loaded.Reported(c.reportPart)) << ::testing::PrintToString(loaded.reports);
        for (const auto& transform : loaded.Node("n")->transforms) EXPECT_FALSE(transform->IsAnimated());
        EXPECT_TRUE(loaded.document->curves.empty());
    }
}

TEST(FcdAnimationCurve, IgnoresAnimationsOfWhatIsNoTransform) {
    const std::string body =
        "<library_lights><light id=\"lamp\"><technique_common><point><color sid=\"color\">1 1 1</color></point>"
        "</technique_common></light></library_lights>"
        "<library_animations>" +
        Animation("a", "lamp/color(0)", {}) + Animation("b", "n/visibility", {}) + "</library_animations>" +
        Scene(
            "<node id=\"n\"><translate sid=\"t\">0 0 0</translate><extra><technique profile=\"TOOL\">"
            "<visibility sid=\"visibility\">1</visibility></technique></extra></node>");
    const Loaded loaded = LoadBody(body);
    ASSERT_TRUE(loaded.ok);
    EXPECT_THAT(loaded.reports, ::testing::IsEmpty());
    EXPECT_FALSE(loaded.Node("n")->transforms[0]->IsAnimated());
}

TEST(FcdAnimationSampling, SamplesTheUnionOfKeyTimesOfAllCurvesOfTheNode) {
    // Nested animations, as exporters group them per object.
    const std::string animations =
        "<animation id=\"group\">" +
        Animation("move", "n/t", Sampler().Times("0 1 2", 3).Outputs("0 0 0 2 0 0 2 4 0", 3)) +
        Animation("turn", "n/r.ANGLE", Sampler().Times("0.5 1 3", 3).Outputs("0 90 90")) + "</animation>";
    const Loaded loaded = LoadBody("<library_animations>" + animations + "</library_animations>" +
                                   Scene("<node id=\"n\"><translate sid=\"t\">0 0 0</translate>"
                                         "<rotate sid=\"r\">0 0 1 0</rotate></node><node id=\"still\">"
                                         "<translate sid=\"t\">1 2 3</translate></node>"));
    ASSERT_TRUE(loaded.ok);
    EXPECT_THAT(loaded.reports, ::testing::IsEmpty());

    FCDSceneNodeTools::ClearSampledAnimation();
    FCDSceneNodeTools::GenerateSampledAnimation(loaded.Node("n"));
    EXPECT_THAT(FCDSceneNodeTools::GetSampledAnimationKeys(), ::testing::ElementsAre(0.0f, 0.5f, 1.0f, 2.0f, 3.0f));
    const std::vector<FMMatrix44>& matrices = FCDSceneNodeTools::GetSampledAnimationMatrices();
    ASSERT_EQ(matrices.size(), 5u);
    // The translate comes first, so it is outermost: the rotation leaves the translation alone.
    ExpectMatrixNear(matrices[0], FMMatrix44::Identity());
    ExpectMatrixNear(matrices[1], Translation(1, 0, 0));
    ExpectMatrixNear(matrices[2], RotationZ(90, 2, 0, 0));
    ExpectMatrixNear(matrices[3], RotationZ(90, 2, 4, 0));
    ExpectMatrixNear(matrices[4], RotationZ(90, 2, 4, 0));

    // A node nothing animates has no keys, whatever was sampled before.
    FCDSceneNodeTools::GenerateSampledAnimation(loaded.Node("still"));
    EXPECT_TRUE(FCDSceneNodeTools::GetSampledAnimationKeys().empty());
    EXPECT_TRUE(FCDSceneNodeTools::GetSampledAnimationMatrices().empty());

    FCDSceneNodeTools::GenerateSampledAnimation(loaded.Node("n"));
    FCDSceneNodeTools::ClearSampledAnimation();
    EXPECT_TRUE(FCDSceneNodeTools::GetSampledAnimationKeys().empty());
    EXPECT_TRUE(FCDSceneNodeTools::GetSampledAnimationMatrices().empty());
}

TEST(FcdAnimationSampling, SamplesInsideSegmentsThatTurnTooFar) {
    // Both keys give the same orientation; only samples between them keep the full turn.
    const Loaded loaded = LoadAnimatedNode(Animation("a", "n/r.ANGLE", Sampler().Outputs("0 360")));
    ASSERT_TRUE(loaded.ok);
    FCDSceneNodeTools::GenerateSampledAnimation(loaded.Node("n"));
    EXPECT_THAT(FCDSceneNodeTools::GetSampledAnimationKeys(), ::testing::ElementsAre(0.0f, 0.25f, 0.5f, 0.75f, 1.0f));
    const std::vector<FMMatrix44>& matrices = FCDSceneNodeTools::GetSampledAnimationMatrices();
    ASSERT_EQ(matrices.size(), 5u);
    ExpectMatrixNear(matrices[1], RotationZ(90));
    ExpectMatrixNear(matrices[2], RotationZ(180));
    ExpectMatrixNear(matrices[3], RotationZ(270));
}

TEST(FcdAnimationSampling, SampleAtUnchangedValuesEqualsTheNodeMatrix) {
    // The animated angle starts at the static one, so the first sample is the node's own matrix.
    const Loaded loaded = LoadAnimatedNode(Animation("a", "n/r.ANGLE", Sampler().Outputs("30 60")),
                                           "<translate>1 2 3</translate><rotate sid=\"r\">0 0 1 30</rotate>"
                                           "<scale>2 1 1</scale>");
    ASSERT_TRUE(loaded.ok);
    EXPECT_THAT(loaded.reports, ::testing::IsEmpty());
    const FCDSceneNode* node = loaded.Node("n");
    FCDSceneNodeTools::GenerateSampledAnimation(node);
    ASSERT_EQ(FCDSceneNodeTools::GetSampledAnimationMatrices().size(), 2u);
    ExpectMatrixNear(FCDSceneNodeTools::GetSampledAnimationMatrices()[0], node->ToMatrix());
    // Scale innermost, then the rotation by 60 degrees, then the translation.
    FMMatrix44 expected = RotationZ(60, 1, 2, 3);
    for (int c = 0; c < 3; ++c) expected.m[0][c] *= 2.0f;
    ExpectMatrixNear(FCDSceneNodeTools::GetSampledAnimationMatrices()[1], expected);
}

}  // namespace

namespace {

int32_t UnitOf(float seconds) {
    return static_cast<int32_t>(static_cast<double>(seconds) * FCDSceneNodeTools::kSampleUnitsPerSecond);
}

// The x translation of each sample.
std::vector<float> SampledX() {
    std::vector<float> x;
    for (const FMMatrix44& m : FCDSceneNodeTools::GetSampledAnimationMatrices()) x.push_back(m.m[3][0]);
    return x;
}

TEST(FcdAnimationSampling, StepValuesHoldUntilTheUnitBeforeTheNextKey) {
    const Loaded loaded = LoadAnimatedNode(
        Animation("a", "n/t.X", Sampler().Times("0 1 2", 3).Outputs("0 10 20").Interpolations("STEP STEP STEP")));
    ASSERT_TRUE(loaded.ok);
    EXPECT_THAT(loaded.reports, ::testing::IsEmpty());
    FCDSceneNodeTools::GenerateSampledAnimation(loaded.Node("n"));
    std::vector<int32_t> units;
    for (float time : FCDSceneNodeTools::GetSampledAnimationKeys()) units.push_back(UnitOf(time));
    EXPECT_THAT(units, ::testing::ElementsAre(0, 5999, 6000, 11999, 12000));
    EXPECT_THAT(SampledX(), ::testing::ElementsAre(0.0f, 0.0f, 10.0f, 10.0f, 20.0f));

    // Keys one unit apart leave no room for a hold; an unchanged value needs none.
    const Loaded close = LoadAnimatedNode(Animation(
        "a", "n/t.X", Sampler().Times("0 0.0001667 1 2", 4).Outputs("0 5 5 6").Interpolations("STEP STEP STEP STEP")));
    ASSERT_TRUE(close.ok);
    FCDSceneNodeTools::GenerateSampledAnimation(close.Node("n"));
    units.clear();
    for (float time : FCDSceneNodeTools::GetSampledAnimationKeys()) units.push_back(UnitOf(time));
    EXPECT_THAT(units, ::testing::ElementsAre(0, 1, 6000, 11999, 12000));
}

struct EaseCase {
    const char* name;
    Sampler sampler;
    size_t maxSamples;  // about what evenly spaced samples would need
};

TEST(FcdAnimationSampling, EasedSegmentsAreSampledUntilStraightLinesFollowTheCurve) {
    // An ease in and out from 0 to 10 over 2 s: S-shaped, so it crosses its chord half way.
    const EaseCase cases[] = {
        {"bezier with time-value control points",
         Sampler()
             .Times("0 2", 2)
             .Outputs("0 10")
             .Interpolations("BEZIER BEZIER")
             .Tangents("0 0  1.333 10", "0.667 0  2 10", 2),
         30},
        {"bezier with value control points",
         Sampler().Times("0 2", 2).Outputs("0 10").Interpolations("BEZIER BEZIER").Tangents("0 10", "0 0", 1), 30},
        {"hermite with flat tangents",
         Sampler().Times("0 2", 2).Outputs("0 10").Interpolations("HERMITE HERMITE").Tangents("0 0", "0 0", 1), 30},
        {"bezier overshooting its keys",
         Sampler().Times("0 2", 2).Outputs("0 0").Interpolations("BEZIER BEZIER").Tangents("0 -10", "10 0", 1), 64},
    };
    for (const EaseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Loaded loaded = LoadAnimatedNode(Animation("a", "n/t.X", c.sampler));
        ASSERT_TRUE(loaded.ok);
        EXPECT_THAT(loaded.reports, ::testing::IsEmpty());
        ASSERT_EQ(loaded.document->curves.size(), 1u);
        const FCDAnimationCurve& curve = *loaded.document->curves[0];
        FCDSceneNodeTools::GenerateSampledAnimation(loaded.Node("n"));
        const std::vector<float> times = FCDSceneNodeTools::GetSampledAnimationKeys();
        const std::vector<float> x = SampledX();
        ASSERT_EQ(times.size(), x.size());
        EXPECT_GE(times.size(), 5u);
        EXPECT_LE(times.size(), c.maxSamples);
        EXPECT_EQ(times.front(), 0.0f);
        EXPECT_EQ(times.back(), 2.0f);

        // The range the tolerance refers to, along the curve itself.
        float low = 0, high = 0, value = 0;
        for (int i = 0; i <= 2000; ++i) {
            curve.Evaluate(i / 1000.0f, &value);
            low = std::min(low, value);
            high = std::max(high, value);
        }
        const float tolerance = 0.001f * (high - low);
        ASSERT_GT(tolerance, 0.0f);
        // What a linear consumer plays back between the samples stays within tolerance of the curve.
        size_t segment = 0;
        for (int i = 0; i <= 2000; ++i) {
            const float time = i / 1000.0f;
            while (segment + 2 < times.size() && times[segment + 1] <= time) ++segment;
            const float share = (time - times[segment]) / (times[segment + 1] - times[segment]);
            const float played = x[segment] + (x[segment + 1] - x[segment]) * share;
            curve.Evaluate(time, &value);
            ASSERT_NEAR(played, value, tolerance * 1.001f) << "at " << time << " s";
        }
    }
}

// A consumer keeps a sample at its unit, truncating its time: every sample the library adds between keys
// (eased segments, large turns, STEP holds) is taken where its unit begins, so that the value kept at the
// unit is the curve's value there and not the value up to a unit later.
TEST(FcdAnimationSampling, AddedSamplesAreTakenWhereTheirUnitBegins) {
    struct Case {
        const char* name;
        const char* target;
        Sampler sampler;
    };
    const Case cases[] = {
        {"bezier", "n/t.X",
         Sampler().Times("0 1.0001", 2).Outputs("0 10").Interpolations("BEZIER BEZIER").Tangents("0 10", "0 0", 1)},
        {"hermite", "n/t.X",
         Sampler().Times("0.00002 1.3", 2).Outputs("0 10").Interpolations("HERMITE HERMITE").Tangents("0 0", "0 0", 1)},
        {"large turn", "n/r.ANGLE", Sampler().Times("0 1.00005", 2).Outputs("0 400")},
        {"step hold", "n/t.X", Sampler().Times("0 1.00005", 2).Outputs("0 4").Interpolations("STEP STEP")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A linear y beside every curve shows where each sample was taken.
        const Loaded loaded = LoadAnimatedNode(Animation("a", c.target, c.sampler) +
                                               Animation("b", "n/t.Y", Sampler().Times("0 2", 2).Outputs("0 2")));
        ASSERT_TRUE(loaded.ok);
        EXPECT_THAT(loaded.reports, ::testing::IsEmpty());
        FCDSceneNodeTools::GenerateSampledAnimation(loaded.Node("n"));
        const std::vector<float>& times = FCDSceneNodeTools::GetSampledAnimationKeys();
        const std::vector<FMMatrix44>& matrices = FCDSceneNodeTools::GetSampledAnimationMatrices();
        ASSERT_EQ(times.size(), matrices.size());
        std::vector<float> keys = {0.0f, 2.0f};  // the linear y's
        std::istringstream own(c.sampler.times);
        for (float key = 0.0f; own >> key;) keys.push_back(key);
        size_t added = 0;
        for (size_t i = 0; i < times.size(); ++i) {
            if (std::find(keys.begin(), keys.end(), times[i]) != keys.end()) continue;
            ++added;
            const double ticks = static_cast<double>(times[i]) * FCDSceneNodeTools::kSampleUnitsPerSecond;
            SCOPED_TRACE(::testing::Message() << "sample at " << ticks << " units");
            // Within a float's spacing of the unit's start.
            EXPECT_LT(ticks - UnitOf(times[i]), 1e-3);
            const float unitStart = static_cast<float>(UnitOf(times[i]) / FCDSceneNodeTools::kSampleUnitsPerSecond);
            EXPECT_NEAR(matrices[i].m[3][1], unitStart, 1e-6f);
        }
        EXPECT_GE(added, 1u);
    }
}

TEST(FcdAnimationSampling, LinearCurvesAreSampledAtTheirKeysOnly) {
    const Loaded loaded = LoadAnimatedNode(
        Animation("a", "n/t.X", Sampler().Times("0 1 3", 3).Outputs("0 10 -4").Interpolations("LINEAR LINEAR LINEAR")));
    ASSERT_TRUE(loaded.ok);
    FCDSceneNodeTools::GenerateSampledAnimation(loaded.Node("n"));
    EXPECT_THAT(FCDSceneNodeTools::GetSampledAnimationKeys(), ::testing::ElementsAre(0.0f, 1.0f, 3.0f));
    EXPECT_THAT(SampledX(), ::testing::ElementsAre(0.0f, 10.0f, -4.0f));
}

TEST(FcdAnimationSampling, CurvesOfDifferentKindsOnOneNodeAreEachFollowed) {
    // A held x and a linear y: the union of their times, each curve exact at every sample.
    const Loaded loaded =
        LoadAnimatedNode(Animation("a", "n/t.X", Sampler().Times("0 1", 2).Outputs("0 4").Interpolations("STEP STEP")) +
                         Animation("b", "n/t.Y", Sampler().Times("0 2", 2).Outputs("0 2")));
    ASSERT_TRUE(loaded.ok);
    FCDSceneNodeTools::GenerateSampledAnimation(loaded.Node("n"));
    const std::vector<float>& times = FCDSceneNodeTools::GetSampledAnimationKeys();
    ASSERT_EQ(times.size(), 4u);
    EXPECT_EQ(UnitOf(times[1]), 5999);
    const std::vector<FMMatrix44>& matrices = FCDSceneNodeTools::GetSampledAnimationMatrices();
    EXPECT_THAT(SampledX(), ::testing::ElementsAre(0.0f, 0.0f, 4.0f, 4.0f));
    for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(matrices[i].m[3][1], times[i], 1e-6f);
}

}  // namespace
