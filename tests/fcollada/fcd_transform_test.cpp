// Node transforms: each kind as a matrix, their composition order, world matrices.

#include <gtest/gtest.h>

#include <cmath>

#include "tests/fcollada/fcd_test_support.h"

using namespace fcdtest;

namespace {

struct Point {
    float x, y, z;
};

// Row-vector transform of a point.
Point Apply(const FMMatrix44& m, Point p) {
    return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
            p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
            p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}

void ExpectPoint(Point actual, Point expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-4f);
    EXPECT_NEAR(actual.y, expected.y, 1e-4f);
    EXPECT_NEAR(actual.z, expected.z, 1e-4f);
}

Loaded LoadNode(const std::string& nodeContent) {
    return LoadBody("<library_visual_scenes><visual_scene id=\"s\"><node id=\"n\">" + nodeContent +
                    "</node></visual_scene></library_visual_scenes>");
}

TEST(FcdTransform, EachKindMovesAPointAsCOLLADASays) {
    struct Case {
        const char* element;
        FCDTransform::Type type;
        Point in;
        Point out;
    } cases[] = {
        // The matrix is written row-major with the translation in the fourth column.
        {"<matrix>1 0 0 10  0 1 0 20  0 0 1 30  0 0 0 1</matrix>", FCDTransform::MATRIX, {1, 2, 3}, {11, 22, 33}},
        {"<matrix>0 -1 0 0  1 0 0 0  0 0 1 0  0 0 0 1</matrix>", FCDTransform::MATRIX, {1, 0, 0}, {0, 1, 0}},
        {"<translate>1 -2 3</translate>", FCDTransform::TRANSLATION, {1, 1, 1}, {2, -1, 4}},
        {"<rotate>0 0 1 90</rotate>", FCDTransform::ROTATION, {1, 0, 0}, {0, 1, 0}},
        {"<rotate>1 0 0 90</rotate>", FCDTransform::ROTATION, {0, 1, 0}, {0, 0, 1}},
        {"<rotate>0 2 0 90</rotate>", FCDTransform::ROTATION, {0, 0, 1}, {1, 0, 0}},
        {"<rotate>0 0 0 90</rotate>", FCDTransform::ROTATION, {1, 2, 3}, {1, 2, 3}},
        {"<scale>2 3 -1</scale>", FCDTransform::SCALE, {1, 1, 1}, {2, 3, -1}},
        // From the eye at (0,0,10) looking at the origin the local axes are the world's.
        {"<lookat>0 0 10  0 0 0  0 1 0</lookat>", FCDTransform::LOOKAT, {1, 2, 3}, {1, 2, 13}},
        // Looking down -X from (5,0,0): local -Z is world -X, local X is world -Z.
        {"<lookat>5 0 0  0 0 0  0 1 0</lookat>", FCDTransform::LOOKAT, {0, 0, -1}, {4, 0, 0}},
        {"<lookat>5 0 0  0 0 0  0 1 0</lookat>", FCDTransform::LOOKAT, {1, 0, 0}, {5, 0, -1}},
        // 45 degrees turning the Y axis toward X: (0,1,0) -> (1,1,0).
        {"<skew>45  0 1 0  1 0 0</skew>", FCDTransform::SKEW, {0, 1, 0}, {1, 1, 0}},
        {"<skew>45  0 1 0  1 0 0</skew>", FCDTransform::SKEW, {1, 0, 5}, {1, 0, 5}},
        // Axes 45 degrees apart: (1,1,0) turns by 30 degrees toward X, to 15 degrees above it.
        {"<skew>30  1 1 0  1 0 0</skew>", FCDTransform::SKEW, {1, 1, 0}, {3.7320508f, 1, 0}},
        {"<skew>30  1 1 0  1 0 0</skew>", FCDTransform::SKEW, {0, 0, 2}, {0, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        const Loaded loaded = LoadNode(std::string("<scale>1 1 1</scale>") + c.element);
        ASSERT_TRUE(loaded.ok);
        EXPECT_TRUE(loaded.reports.empty()) << Join(loaded.reports);
        const FCDSceneNode* node = NodeById(*loaded.document, "n");
        ASSERT_EQ(node->GetTransformCount(), 2u);
        const FCDTransform* transform = node->GetTransform(1);
        EXPECT_EQ(transform->GetType(), c.type);
        ExpectPoint(Apply(transform->ToMatrix(), c.in), c.out);
        ExpectPoint(Apply(node->ToMatrix(), c.in), c.out);
    }
}

TEST(FcdTransform, TheFirstTransformInTheDocumentIsOutermost) {
    // COLLADA reads translate * rotate: the rotation applies to the point first.
    const Loaded loaded = LoadNode("<translate sid=\"t\">10 0 0</translate><rotate sid=\"r\">0 0 1 90</rotate>");
    const FCDSceneNode* node = NodeById(*loaded.document, "n");
    ASSERT_NE(node, nullptr);
    ExpectPoint(Apply(node->ToMatrix(), {1, 0, 0}), {10, 1, 0});
    EXPECT_EQ(node->GetTransform(0)->GetSubId(), "t");
    EXPECT_FALSE(node->GetTransform(0)->IsAnimated());
    // Values handed in from outside (an animation) replace the stored ones.
    const float moved[3] = {0, 5, 0};
    ExpectPoint(Apply(node->GetTransform(0)->ToMatrix(moved), {0, 0, 0}), {0, 5, 0});
}

TEST(FcdTransform, WorldTransformGoesUpTheContainingNodes) {
    const Loaded loaded = LoadBody(
        "<library_visual_scenes><visual_scene id=\"s\">"
        "<node id=\"parent\"><translate>0 0 5</translate><scale>2 2 2</scale>"
        "  <node id=\"child\"><translate>1 0 0</translate></node></node>"
        "</visual_scene></library_visual_scenes>");
    const FCDSceneNode* child = NodeById(*loaded.document, "child");
    ASSERT_NE(child, nullptr);
    ExpectPoint(Apply(child->ToMatrix(), {0, 0, 0}), {1, 0, 0});
    ExpectPoint(Apply(child->CalculateWorldTransform(), {0, 0, 0}), {2, 0, 5});
    ExpectPoint(Apply(child->CalculateWorldTransform(), {0, 1, 0}), {2, 2, 5});
}

TEST(FcdTransform, MatrixProductAppliesTheLeftFactorFirst) {
    FMMatrix44 translate;
    translate.m[3][0] = 1;
    FMMatrix44 scale;
    scale.m[0][0] = 3;
    ExpectPoint(Apply(translate * scale, {0, 0, 0}), {3, 0, 0});
    ExpectPoint(Apply(scale * translate, {0, 0, 0}), {1, 0, 0});
}

TEST(FcdTransform, TransformsWithTheWrongNumberOfValuesAreReportedAndLeftOut) {
    const Loaded loaded =
        LoadNode("<translate>1 2</translate><rotate>0 0 1 x</rotate><matrix>1 0 0</matrix><scale>2 2 2</scale>");
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.reports.size(), 3u) << Join(loaded.reports);
    const FCDSceneNode* node = NodeById(*loaded.document, "n");
    ASSERT_EQ(node->GetTransformCount(), 1u);
    EXPECT_EQ(node->GetTransform(0)->GetType(), FCDTransform::SCALE);
    // A hand-made transform short of values reads as identity instead of past its end.
    FCDTransform shortMatrix;
    shortMatrix.values = {1, 2, 3};
    ExpectPoint(Apply(shortMatrix.ToMatrix(), {1, 2, 3}), {1, 2, 3});
}

}  // namespace
