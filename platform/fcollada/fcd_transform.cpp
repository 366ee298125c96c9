// Node transforms as matrices in the row-vector layout (the transpose of COLLADA's column-vector
// matrices), and their composition into local and world matrices.

#include <cmath>

#include "platform/fcollada/FCollada.h"
#include "platform/fcollada/fcd_load_context.h"

namespace {

constexpr float kDegreesToRadians = 3.14159265358979323846f / 180.0f;

struct Vec3 {
    float x, y, z;
};

Vec3 Sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 Scale(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Length(Vec3 a) { return std::sqrt(Dot(a, a)); }

// Unit vector, or false for a zero-length one.
bool Normalize(Vec3& a) {
    const float length = Length(a);
    if (!(length > 0.0f) || !std::isfinite(length)) return false;
    a = Scale(a, 1.0f / length);
    return true;
}

void SetRow(FMMatrix44& matrix, int row, Vec3 v) {
    matrix.m[row][0] = v.x;
    matrix.m[row][1] = v.y;
    matrix.m[row][2] = v.z;
}

FMMatrix44 Rotation(const float* v) {
    FMMatrix44 matrix;
    Vec3 axis{v[0], v[1], v[2]};
    if (!Normalize(axis)) return matrix;
    const float angle = v[3] * kDegreesToRadians;
    const float c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
    // Column-vector rotation R; the row-vector layout stores its transpose.
    const float r[3][3] = {
        {t * axis.x * axis.x + c, t * axis.x * axis.y - s * axis.z, t * axis.x * axis.z + s * axis.y},
        {t * axis.x * axis.y + s * axis.z, t * axis.y * axis.y + c, t * axis.y * axis.z - s * axis.x},
        {t * axis.x * axis.z - s * axis.y, t * axis.y * axis.z + s * axis.x, t * axis.z * axis.z + c},
    };
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) matrix.m[row][column] = r[column][row];
    }
    return matrix;
}

// A camera-style placement at the eye looking at the interest point: local -Z toward the
// interest, local Y toward the up vector.
FMMatrix44 LookAt(const float* v) {
    FMMatrix44 matrix;
    const Vec3 eye{v[0], v[1], v[2]};
    const Vec3 interest{v[3], v[4], v[5]};
    Vec3 up{v[6], v[7], v[8]};
    SetRow(matrix, 3, eye);
    Vec3 forward = Sub(interest, eye);
    if (!Normalize(forward)) return matrix;
    Vec3 side = Cross(forward, up);
    if (!Normalize(side)) {
        // The up vector is parallel to the view direction: any perpendicular up will do.
        up = std::fabs(forward.y) < 0.9f ? Vec3{0, 1, 0} : Vec3{1, 0, 0};
        side = Cross(forward, up);
        Normalize(side);
    }
    const Vec3 trueUp = Cross(side, forward);
    SetRow(matrix, 0, side);
    SetRow(matrix, 1, trueUp);
    SetRow(matrix, 2, Scale(forward, -1.0f));
    return matrix;
}

// COLLADA defines <skew> as RenderMan's skew: the angle in degrees, then the rotation axis (the vector
// that turns by the angle, toward the translation axis), then the translation axis (along which every
// point moves, in proportion to its distance along the rotation axis' part perpendicular to it). Read
// the other way round, with points moving along the first vector, the element would turn the second one:
// not what the definition says, although the conformance suite's picture of its skewed cube shows that.
FMMatrix44 Skew(const float* v) {
    FMMatrix44 matrix;
    const float angle = v[0] * kDegreesToRadians;
    Vec3 rotationAxis{v[1], v[2], v[3]};
    Vec3 n2{v[4], v[5], v[6]};
    if (!Normalize(rotationAxis) || !Normalize(n2)) return matrix;
    Vec3 n1 = Sub(rotationAxis, Scale(n2, Dot(rotationAxis, n2)));
    if (!Normalize(n1)) return matrix;
    const float an1 = Dot(rotationAxis, n1);
    const float an2 = Dot(rotationAxis, n2);
    const float rx = an1 * std::cos(angle) - an2 * std::sin(angle);
    const float ry = an1 * std::sin(angle) + an2 * std::cos(angle);
    if (!(std::fabs(rx) > 1e-12f)) return matrix;
    const float alpha = ry / rx - an2 / an1;
    const float a1[3] = {n1.x, n1.y, n1.z};
    const float a2[3] = {n2.x, n2.y, n2.z};
    // Column-vector M = I + alpha * n2 n1^T, stored transposed.
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) matrix.m[row][column] += alpha * a1[row] * a2[column];
    }
    return matrix;
}

}  // namespace

FMMatrix44 FCDTransform::ToMatrix(const float* v) const {
    static constexpr size_t kValueCounts[] = {16, 3, 4, 3, 9, 7};
    FMMatrix44 matrix;
    // A transform built by hand with too few values of its own reads as identity.
    if (!v || (v == values.data() && values.size() < kValueCounts[type])) return matrix;
    switch (type) {
        case MATRIX: return MatrixFromColladaValues(v);
        case TRANSLATION: SetRow(matrix, 3, {v[0], v[1], v[2]}); return matrix;
        case ROTATION: return Rotation(v);
        case SCALE:
            matrix.m[0][0] = v[0];
            matrix.m[1][1] = v[1];
            matrix.m[2][2] = v[2];
            return matrix;
        case LOOKAT: return LookAt(v);
        case SKEW: return Skew(v);
    }
    return matrix;
}

FMMatrix44 FCDSceneNode::ToMatrix() const {
    // COLLADA applies the last transform to a point first: in row-vector terms the product runs
    // from the last transform to the first.
    FMMatrix44 matrix;
    for (const auto& transform : transforms) matrix = transform->ToMatrix() * matrix;
    return matrix;
}

FMMatrix44 FCDSceneNode::CalculateWorldTransform() const {
    FMMatrix44 world = ToMatrix();
    for (const FCDSceneNode* parent = GetParent(0); parent; parent = parent->GetParent(0)) {
        world = world * parent->ToMatrix();
    }
    return world;
}
