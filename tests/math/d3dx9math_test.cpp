#include "platform/d3dx/d3dx9math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kHalfRoot2 = 0.70710678f;
constexpr float kTolerance = 1e-5f;

D3DXMATRIX MakeMatrix(std::initializer_list<float> values) {
    D3DXMATRIX m;
    int k = 0;
    for (float v : values) {
        m.m[k / 4][k % 4] = v;
        ++k;
    }
    return m;
}

void ExpectMatrixNear(const D3DXMATRIX& expected, const D3DXMATRIX& actual, float tolerance = kTolerance) {
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            EXPECT_NEAR(expected.m[i][j], actual.m[i][j], tolerance) << "at row " << i << " column " << j;
        }
    }
}

void ExpectVectorNear(const D3DXVECTOR3& expected, const D3DXVECTOR3& actual, float tolerance = kTolerance) {
    EXPECT_NEAR(expected.x, actual.x, tolerance);
    EXPECT_NEAR(expected.y, actual.y, tolerance);
    EXPECT_NEAR(expected.z, actual.z, tolerance);
}

void ExpectQuaternionNear(const D3DXQUATERNION& expected, const D3DXQUATERNION& actual) {
    EXPECT_NEAR(expected.x, actual.x, kTolerance);
    EXPECT_NEAR(expected.y, actual.y, kTolerance);
    EXPECT_NEAR(expected.z, actual.z, kTolerance);
    EXPECT_NEAR(expected.w, actual.w, kTolerance);
}

D3DXMATRIX RotationMatrix(const D3DXQUATERNION& q) {
    D3DXMATRIX m;
    D3DXMatrixTransformation(&m, nullptr, nullptr, nullptr, nullptr, &q, nullptr);
    return m;
}

D3DXVECTOR3 TransformPoint(const D3DXVECTOR3& v, const D3DXMATRIX& m) {
    D3DXVECTOR4 r;
    D3DXVec3Transform(&r, &v, &m);
    return {r.x, r.y, r.z};
}

// Rows of the 90 degree turn about Z: x goes to y, y goes to -x.
const D3DXMATRIX kRotZ90 = MakeMatrix({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
const D3DXMATRIX kTranslate123 = MakeMatrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1});

TEST(D3DXMatrix, IdentityHasOnesOnTheDiagonalOnly) {
    ExpectMatrixNear(MakeMatrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), D3DXMATRIX::Identity(), 0);
}

TEST(D3DXMatrix, MultiplyAppliesTheFirstMatrixFirst) {
    D3DXMATRIX out;
    // Translate, then turn: the translation (1, 2, 3) is itself turned to (-2, 1, 3).
    EXPECT_EQ(&out, D3DXMatrixMultiply(&out, &kTranslate123, &kRotZ90));
    ExpectMatrixNear(MakeMatrix({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, -2, 1, 3, 1}), out, 0);
    // Turn, then translate: the translation stays as it is.
    D3DXMatrixMultiply(&out, &kRotZ90, &kTranslate123);
    ExpectMatrixNear(MakeMatrix({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}), out, 0);

    // A full product where every entry matters.
    const D3DXMATRIX a = MakeMatrix({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    const D3DXMATRIX b = MakeMatrix({0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0, 0});
    D3DXMatrixMultiply(&out, &a, &b);
    ExpectMatrixNear(MakeMatrix({16, 9, 4, 1, 32, 21, 12, 5, 48, 33, 20, 9, 64, 45, 28, 13}), out, 0);
}

TEST(D3DXMatrix, MultiplyMayWriteOverEitherArgument) {
    const D3DXMATRIX expected = MakeMatrix({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, -2, 1, 3, 1});
    D3DXMATRIX first = kTranslate123;
    D3DXMatrixMultiply(&first, &first, &kRotZ90);
    ExpectMatrixNear(expected, first, 0);
    D3DXMATRIX second = kRotZ90;
    D3DXMatrixMultiply(&second, &kTranslate123, &second);
    ExpectMatrixNear(expected, second, 0);
}

TEST(D3DXMatrix, InverseOfScaleRotationTranslation) {
    // scale 2, turn 90 degrees about Z, move by (1, 2, 3).
    const D3DXMATRIX m = MakeMatrix({0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1});
    D3DXMATRIX inverse;
    float det = 0;
    ASSERT_EQ(&inverse, D3DXMatrixInverse(&inverse, &det, &m));
    EXPECT_NEAR(8.0f, det, kTolerance);
    // move by (-1, -2, -3), turn back, scale by 1/2.
    ExpectMatrixNear(MakeMatrix({0, -0.5f, 0, 0, 0.5f, 0, 0, 0, 0, 0, 0.5f, 0, -1, 0.5f, -1.5f, 1}), inverse);
}

TEST(D3DXMatrix, InverseOfGeneralMatrixUndoesIt) {
    const std::vector<D3DXMATRIX> cases = {
        MakeMatrix({2, 0, 1, 0.5f, 1, 3, 0, 0, 0, 1, 4, 0, 1, 2, 3, 1}),
        MakeMatrix({0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0, 0}),
        // Very small scale with a far translation is still invertible.
        MakeMatrix({1e-4f, 0, 0, 0, 0, 1e-4f, 0, 0, 0, 0, 1e-4f, 0, 1e6f, -1e6f, 5e5f, 1}),
        // Different scales per axis.
        MakeMatrix({1e-6f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1e3f, 0, 0, 0, 0, 1}),
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(k);
        D3DXMATRIX inverse, product;
        ASSERT_NE(nullptr, D3DXMatrixInverse(&inverse, nullptr, &cases[k]));
        D3DXMatrixMultiply(&product, &cases[k], &inverse);
        ExpectMatrixNear(D3DXMATRIX::Identity(), product, 1e-4f);
    }
}

TEST(D3DXMatrix, InverseOfSingularMatrixFailsAndLeavesOutputAlone) {
    const D3DXMATRIX flattened = MakeMatrix({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 1});
    // A flattening rotated by a non-trivial angle: singular only up to float rounding.
    D3DXQUATERNION q;
    const D3DXVECTOR3 axis{1, 2, 3};
    D3DXQuaternionRotationAxis(&q, &axis, 0.7f);
    const D3DXMATRIX r = RotationMatrix(q);
    const D3DXMATRIX s = MakeMatrix({1, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    D3DXMATRIX roundedFlat;
    D3DXMatrixMultiply(&roundedFlat, &r, &s);
    D3DXMatrixMultiply(&roundedFlat, &roundedFlat, &r);

    const std::vector<D3DXMATRIX> cases = {
        D3DXMATRIX{},
        flattened,
        MakeMatrix({1, 2, 3, 4, 1, 2, 3, 4, 0, 0, 1, 0, 0, 0, 0, 1}),         // equal rows
        MakeMatrix({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),  // rank 2
        roundedFlat,
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(k);
        D3DXMATRIX out = MakeMatrix({7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7});
        const D3DXMATRIX before = out;
        float det = 99;
        EXPECT_EQ(nullptr, D3DXMatrixInverse(&out, &det, &cases[k]));
        EXPECT_NEAR(0.0f, det, 1e-5f);
        ExpectMatrixNear(before, out, 0);
    }
}

struct AxisCase {
    D3DXVECTOR3 axis;
    float angle;
    D3DXQUATERNION expected;
    D3DXVECTOR3 point;
    D3DXVECTOR3 turned;
};

TEST(D3DXQuaternion, RotationAxisMatchesHandValues) {
    const AxisCase cases[] = {
        {{1, 0, 0}, kPi / 2, {kHalfRoot2, 0, 0, kHalfRoot2}, {0, 1, 0}, {0, 0, 1}},
        {{0, 1, 0}, kPi / 2, {0, kHalfRoot2, 0, kHalfRoot2}, {0, 0, 1}, {1, 0, 0}},
        {{0, 0, 1}, kPi / 2, {0, 0, kHalfRoot2, kHalfRoot2}, {1, 0, 0}, {0, 1, 0}},
        // The axis is normalised first.
        {{0, 0, 5}, kPi / 2, {0, 0, kHalfRoot2, kHalfRoot2}, {2, 0, 7}, {0, 2, 7}},
        {{-3, 0, 0}, kPi, {-1, 0, 0, 0}, {0, 1, 1}, {0, -1, -1}},
        // A third of a turn about the diagonal cycles the axes.
        {{1, 1, 1}, 2 * kPi / 3, {0.5f, 0.5f, 0.5f, 0.5f}, {1, 0, 0}, {0, 1, 0}},
    };
    for (const AxisCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "axis " << c.axis.x << "," << c.axis.y << "," << c.axis.z);
        D3DXQUATERNION q;
        EXPECT_EQ(&q, D3DXQuaternionRotationAxis(&q, &c.axis, c.angle));
        ExpectQuaternionNear(c.expected, q);
        ExpectVectorNear(c.turned, TransformPoint(c.point, RotationMatrix(q)));
    }
}

TEST(D3DXQuaternion, MultiplyTurnsByTheFirstThenTheSecond) {
    const D3DXVECTOR3 xAxis{1, 0, 0}, yAxis{0, 1, 0};
    D3DXQUATERNION aboutX, aboutY, xThenY, yThenX;
    D3DXQuaternionRotationAxis(&aboutX, &xAxis, kPi / 2);
    D3DXQuaternionRotationAxis(&aboutY, &yAxis, kPi / 2);
    D3DXQuaternionMultiply(&xThenY, &aboutX, &aboutY);
    D3DXQuaternionMultiply(&yThenX, &aboutY, &aboutX);
    ExpectQuaternionNear({0.5f, 0.5f, -0.5f, 0.5f}, xThenY);
    ExpectQuaternionNear({0.5f, 0.5f, 0.5f, 0.5f}, yThenX);

    // Y turns to Z about X, then Z turns to X about Y.
    const D3DXVECTOR3 y{0, 1, 0};
    ExpectVectorNear({1, 0, 0}, TransformPoint(y, RotationMatrix(xThenY)));
    // Y is unmoved about Y, then turns to Z about X.
    ExpectVectorNear({0, 0, 1}, TransformPoint(y, RotationMatrix(yThenX)));

    // The same order as multiplying the matrices.
    D3DXMATRIX product;
    const D3DXMATRIX mx = RotationMatrix(aboutX), my = RotationMatrix(aboutY);
    D3DXMatrixMultiply(&product, &mx, &my);
    ExpectMatrixNear(product, RotationMatrix(xThenY));

    // The output may be one of the inputs.
    D3DXQUATERNION q = aboutX;
    D3DXQuaternionMultiply(&q, &q, &aboutY);
    ExpectQuaternionNear(xThenY, q);
}

TEST(D3DXQuaternion, NormalizeTable) {
    const struct {
        D3DXQUATERNION in, out;
    } cases[] = {
        {{0, 0, 0, 0}, {0, 0, 0, 0}},
        {{0, 0, 0, 2}, {0, 0, 0, 1}},
        {{1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 0.5f}},
        {{3, 0, -4, 0}, {0.6f, 0, -0.8f, 0}},
        {{1e-30f, 0, 0, 0}, {1, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        D3DXQUATERNION q;
        EXPECT_EQ(&q, D3DXQuaternionNormalize(&q, &c.in));
        ExpectQuaternionNear(c.out, q);
    }
}

TEST(D3DXVector, Vec3NormalizeTable) {
    const struct {
        D3DXVECTOR3 in, out;
    } cases[] = {
        {{0, 0, 0}, {0, 0, 0}},
        {{3, 4, 0}, {0.6f, 0.8f, 0}},
        {{0, 0, -2}, {0, 0, -1}},
        {{2, 2, 1}, {2.0f / 3, 2.0f / 3, 1.0f / 3}},
    };
    for (const auto& c : cases) {
        D3DXVECTOR3 v = c.in;
        EXPECT_EQ(&v, D3DXVec3Normalize(&v, &v));
        ExpectVectorNear(c.out, v);
    }
}

TEST(D3DXVector, Vec3TransformUsesTheFourthRowAndColumn) {
    // scale 2, turn 90 degrees about Z, move by (1, 2, 3); the fourth column makes w depend on x.
    const D3DXMATRIX m = MakeMatrix({0, 2, 0, 0.5f, -2, 0, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1});
    const struct {
        D3DXVECTOR3 in;
        D3DXVECTOR4 out;
    } cases[] = {
        {{0, 0, 0}, {1, 2, 3, 1}},
        {{1, 0, 0}, {1, 4, 3, 1.5f}},
        {{0, 1, 0}, {-1, 2, 3, 1}},
        {{1, 2, 3}, {-3, 4, 9, 1.5f}},
    };
    for (const auto& c : cases) {
        D3DXVECTOR4 out;
        EXPECT_EQ(&out, D3DXVec3Transform(&out, &c.in, &m));
        EXPECT_FLOAT_EQ(c.out.x, out.x);
        EXPECT_FLOAT_EQ(c.out.y, out.y);
        EXPECT_FLOAT_EQ(c.out.z, out.z);
        EXPECT_FLOAT_EQ(c.out.w, out.w);
    }
}

TEST(D3DXMatrix, TransformationHandValues) {
    D3DXMATRIX m;
    D3DXMatrixTransformation(&m, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    ExpectMatrixNear(D3DXMATRIX::Identity(), m, 0);

    // Scale, turn and move, in that order.
    const D3DXVECTOR3 scale{2, 2, 2}, move{1, 2, 3};
    const D3DXQUATERNION turnZ{0, 0, kHalfRoot2, kHalfRoot2};
    D3DXMatrixTransformation(&m, nullptr, nullptr, &scale, nullptr, &turnZ, &move);
    ExpectMatrixNear(MakeMatrix({0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1}), m);

    const D3DXVECTOR3 scalingCenter{1, 0, 0}, stretchX{2, 1, 1}, rotationCenter{1, 1, 0};
    const struct {
        const D3DXVECTOR3* scalingCenter;
        const D3DXQUATERNION* scalingRotation;
        const D3DXVECTOR3* scaling;
        const D3DXVECTOR3* rotationCenter;
        const D3DXQUATERNION* rotation;
        D3DXVECTOR3 point, expected;
    } cases[] = {
        // Scaling about a centre keeps the centre in place.
        {&scalingCenter, nullptr, &scale, nullptr, nullptr, {1, 0, 0}, {1, 0, 0}},
        {&scalingCenter, nullptr, &scale, nullptr, nullptr, {2, 1, 0}, {3, 2, 0}},
        // A stretch along x, turned by 90 degrees about Z, stretches along y.
        {nullptr, &turnZ, &stretchX, nullptr, nullptr, {1, 1, 1}, {1, 2, 1}},
        // A turn about a centre.
        {nullptr, nullptr, nullptr, &rotationCenter, &turnZ, {2, 1, 0}, {1, 2, 0}},
        {nullptr, nullptr, nullptr, &rotationCenter, &turnZ, {1, 1, 5}, {1, 1, 5}},
        // All together: scale about (1,0,0), then turn about (1,1,0).
        {&scalingCenter, nullptr, &scale, &rotationCenter, &turnZ, {2, 0, 0}, {2, 3, 0}},
    };
    for (size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(k);
        const auto& c = cases[k];
        D3DXMatrixTransformation(&m, c.scalingCenter, c.scalingRotation, c.scaling, c.rotationCenter, c.rotation,
                                 nullptr);
        ExpectVectorNear(c.expected, TransformPoint(c.point, m));
    }
}

TEST(D3DXMatrix, Transformation2DWorksInThePlane) {
    D3DXMATRIX m;
    D3DXMatrixTransformation2D(&m, nullptr, 0, nullptr, nullptr, 0, nullptr);
    ExpectMatrixNear(D3DXMATRIX::Identity(), m);

    const D3DXVECTOR2 stretchX{2, 1}, center{1, 1}, move{5, 0};
    // Stretch along x turned by 90 degrees (so along y), then a quarter turn about (1,1), then move.
    D3DXMatrixTransformation2D(&m, nullptr, kPi / 2, &stretchX, &center, kPi / 2, &move);
    // (2,1,0) -> stretched (2,2,0) -> turned about (1,1): (0,2,0) -> moved (5,2,0).
    ExpectVectorNear({5, 2, 0}, TransformPoint({2, 1, 0}, m));
    // z passes through untouched.
    ExpectVectorNear({5, 1, 4}, TransformPoint({1, 1, 4}, m));

    const D3DXVECTOR2 scaleCenter{1, 0}, doubled{2, 2};
    D3DXMatrixTransformation2D(&m, &scaleCenter, 0, &doubled, nullptr, 0, nullptr);
    ExpectVectorNear({3, 2, 1}, TransformPoint({2, 1, 1}, m));
}

TEST(D3DXMatrix, DecomposeRoundTripsThroughTransformation) {
    const D3DXVECTOR3 scales[] = {{2, 2, 2}, {1, 3, 0.5f}, {-1, 1, 1}, {1, -2, 1}, {-1, -1, -1}, {0.01f, 100, 1}};
    // Angles chosen to reach every branch of the matrix-to-quaternion conversion.
    const struct {
        D3DXVECTOR3 axis;
        float angle;
    } rotations[] = {
        {{1, 0, 0}, 0},   {{1, 0, 0}, kPi / 2},     {{0, 1, 0}, kPi},  {{0, 0, 1}, kPi},
        {{1, 0, 0}, kPi}, {{1, 1, 1}, 2 * kPi / 3}, {{1, 2, 3}, 3.5f}, {{-2, 0.5f, 1}, 2.9f},
    };
    const D3DXVECTOR3 move{1, -2, 3};
    for (const auto& s : scales) {
        for (const auto& r : rotations) {
            SCOPED_TRACE(testing::Message() << "scale " << s.x << "," << s.y << "," << s.z << " angle " << r.angle);
            D3DXQUATERNION q;
            D3DXQuaternionRotationAxis(&q, &r.axis, r.angle);
            D3DXMATRIX m;
            D3DXMatrixTransformation(&m, nullptr, nullptr, &s, nullptr, &q, &move);

            D3DXVECTOR3 scale, translation;
            D3DXQUATERNION rotation;
            ASSERT_EQ(0, D3DXMatrixDecompose(&scale, &rotation, &translation, &m));
            ExpectVectorNear(move, translation);
            // Row lengths, with the sign carried by x when the matrix mirrors.
            const bool mirrors = s.x * s.y * s.z < 0;
            ExpectVectorNear({(mirrors ? -1 : 1) * std::fabs(s.x), std::fabs(s.y), std::fabs(s.z)}, scale, 1e-4f);
            EXPECT_NEAR(1.0f,
                        std::sqrt(rotation.x * rotation.x + rotation.y * rotation.y + rotation.z * rotation.z +
                                  rotation.w * rotation.w),
                        kTolerance);
            if (s.x > 0 && s.y > 0 && s.z > 0) {
                // Same rotation, possibly the opposite quaternion.
                const float dot = q.x * rotation.x + q.y * rotation.y + q.z * rotation.z + q.w * rotation.w;
                EXPECT_NEAR(1.0f, std::fabs(dot), kTolerance);
            }

            D3DXMATRIX rebuilt;
            D3DXMatrixTransformation(&rebuilt, nullptr, nullptr, &scale, nullptr, &rotation, &translation);
            ExpectMatrixNear(m, rebuilt, 1e-4f);
        }
    }
}

TEST(D3DXMatrix, DecomposeOfZeroScaleFailsWithoutNaN) {
    const D3DXMATRIX flat = MakeMatrix({2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 4, 5, 6, 1});
    D3DXVECTOR3 scale, translation;
    D3DXQUATERNION rotation;
    EXPECT_LT(D3DXMatrixDecompose(&scale, &rotation, &translation, &flat), 0);
    ExpectVectorNear({4, 5, 6}, translation, 0);
    ExpectVectorNear({2, 0, 3}, scale, 0);
    ExpectQuaternionNear({0, 0, 0, 1}, rotation);
}

}  // namespace
