#include "platform/d3dx/d3dx9math.h"

#include <cmath>

namespace {

// D3DERR_INVALIDCALL, the code D3DX returns for a matrix it cannot decompose.
constexpr int kInvalidCall = static_cast<int>(0x8876086Cu);

// Below this share of its own rounding bound a determinant counts as zero.
constexpr double kSingularTolerance = 1e-6;

D3DXMATRIX Translation(float x, float y, float z) {
    D3DXMATRIX t = D3DXMATRIX::Identity();
    t.m[3][0] = x;
    t.m[3][1] = y;
    t.m[3][2] = z;
    return t;
}

D3DXMATRIX Scaling(float x, float y, float z) {
    D3DXMATRIX s = D3DXMATRIX::Identity();
    s.m[0][0] = x;
    s.m[1][1] = y;
    s.m[2][2] = z;
    return s;
}

// The row-vector rotation matrix of q: v * M turns v by q.
D3DXMATRIX RotationOf(const D3DXQUATERNION& q) {
    const float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
    const float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
    const float xw = q.x * q.w, yw = q.y * q.w, zw = q.z * q.w;
    D3DXMATRIX r = D3DXMATRIX::Identity();
    r.m[0][0] = 1 - 2 * (yy + zz);
    r.m[0][1] = 2 * (xy + zw);
    r.m[0][2] = 2 * (xz - yw);
    r.m[1][0] = 2 * (xy - zw);
    r.m[1][1] = 1 - 2 * (xx + zz);
    r.m[1][2] = 2 * (yz + xw);
    r.m[2][0] = 2 * (xz + yw);
    r.m[2][1] = 2 * (yz - xw);
    r.m[2][2] = 1 - 2 * (xx + yy);
    return r;
}

D3DXQUATERNION Conjugate(const D3DXQUATERNION& q) { return {-q.x, -q.y, -q.z, q.w}; }

D3DXMATRIX Product(const D3DXMATRIX& a, const D3DXMATRIX& b) {
    D3DXMATRIX out;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            out.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
        }
    }
    return out;
}

double Determinant3(const D3DXMATRIX& m) {
    const double a = m.m[0][0], b = m.m[0][1], c = m.m[0][2];
    const double d = m.m[1][0], e = m.m[1][1], f = m.m[1][2];
    const double g = m.m[2][0], h = m.m[2][1], i = m.m[2][2];
    return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}

// Shepperd's method: divide by the largest of the four diagonal combinations so the square root
// never sees a small or negative argument. `r` must be a proper rotation in its upper 3x3.
D3DXQUATERNION QuaternionOfRotation(const float r[3][3]) {
    const double m00 = r[0][0], m11 = r[1][1], m22 = r[2][2];
    const double trace = m00 + m11 + m22;
    double x, y, z, w;
    if (trace >= m00 && trace >= m11 && trace >= m22) {
        const double s = 2.0 * std::sqrt(std::fmax(trace + 1.0, 0.0));
        w = 0.25 * s;
        x = (r[1][2] - r[2][1]) / s;
        y = (r[2][0] - r[0][2]) / s;
        z = (r[0][1] - r[1][0]) / s;
    } else if (m00 >= m11 && m00 >= m22) {
        const double s = 2.0 * std::sqrt(std::fmax(1.0 + m00 - m11 - m22, 0.0));
        x = 0.25 * s;
        y = (r[0][1] + r[1][0]) / s;
        z = (r[0][2] + r[2][0]) / s;
        w = (r[1][2] - r[2][1]) / s;
    } else if (m11 >= m22) {
        const double s = 2.0 * std::sqrt(std::fmax(1.0 - m00 + m11 - m22, 0.0));
        y = 0.25 * s;
        x = (r[0][1] + r[1][0]) / s;
        z = (r[1][2] + r[2][1]) / s;
        w = (r[2][0] - r[0][2]) / s;
    } else {
        const double s = 2.0 * std::sqrt(std::fmax(1.0 - m00 - m11 + m22, 0.0));
        z = 0.25 * s;
        x = (r[0][2] + r[2][0]) / s;
        y = (r[1][2] + r[2][1]) / s;
        w = (r[0][1] - r[1][0]) / s;
    }
    D3DXQUATERNION q{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), static_cast<float>(w)};
    D3DXQuaternionNormalize(&q, &q);
    return q;
}

}  // namespace

D3DXMATRIX D3DXMATRIX::Identity() {
    D3DXMATRIX identity;
    for (int i = 0; i < 4; ++i) {
        identity.m[i][i] = 1;
    }
    return identity;
}

int D3DXMatrixDecompose(D3DXVECTOR3* outScale, D3DXQUATERNION* outRotation, D3DXVECTOR3* outTranslation,
                        const D3DXMATRIX* m) {
    const D3DXMATRIX source = *m;
    outTranslation->x = source.m[3][0];
    outTranslation->y = source.m[3][1];
    outTranslation->z = source.m[3][2];

    float scale[3];
    for (int i = 0; i < 3; ++i) {
        const double x = source.m[i][0], y = source.m[i][1], z = source.m[i][2];
        scale[i] = static_cast<float>(std::sqrt(x * x + y * y + z * z));
    }
    const double det = Determinant3(source);
    // A mirror shows as a negative determinant; folding it into the x scale leaves a proper rotation.
    if (det < 0) {
        scale[0] = -scale[0];
    }
    *outScale = {scale[0], scale[1], scale[2]};

    if (scale[0] == 0 || scale[1] == 0 || scale[2] == 0) {
        *outRotation = {0, 0, 0, 1};
        return kInvalidCall;
    }
    float rotation[3][3];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            rotation[i][j] = source.m[i][j] / scale[i];
        }
    }
    *outRotation = QuaternionOfRotation(rotation);
    return 0;
}

D3DXMATRIX* D3DXMatrixTransformation(D3DXMATRIX* out, const D3DXVECTOR3* scalingCenter,
                                     const D3DXQUATERNION* scalingRotation, const D3DXVECTOR3* scaling,
                                     const D3DXVECTOR3* rotationCenter, const D3DXQUATERNION* rotation,
                                     const D3DXVECTOR3* translation) {
    const D3DXVECTOR3 sc = scalingCenter ? *scalingCenter : D3DXVECTOR3{};
    const D3DXQUATERNION sr = scalingRotation ? *scalingRotation : D3DXQUATERNION{0, 0, 0, 1};
    const D3DXVECTOR3 s = scaling ? *scaling : D3DXVECTOR3{1, 1, 1};
    const D3DXVECTOR3 rc = rotationCenter ? *rotationCenter : D3DXVECTOR3{};
    const D3DXQUATERNION r = rotation ? *rotation : D3DXQUATERNION{0, 0, 0, 1};
    const D3DXVECTOR3 t = translation ? *translation : D3DXVECTOR3{};

    D3DXMATRIX result = Translation(-sc.x, -sc.y, -sc.z);
    result = Product(result, RotationOf(Conjugate(sr)));
    result = Product(result, Scaling(s.x, s.y, s.z));
    result = Product(result, RotationOf(sr));
    result = Product(result, Translation(sc.x - rc.x, sc.y - rc.y, sc.z - rc.z));
    result = Product(result, RotationOf(r));
    result = Product(result, Translation(rc.x + t.x, rc.y + t.y, rc.z + t.z));
    *out = result;
    return out;
}

D3DXMATRIX* D3DXMatrixTransformation2D(D3DXMATRIX* out, const D3DXVECTOR2* scalingCenter, float scalingRotation,
                                       const D3DXVECTOR2* scaling, const D3DXVECTOR2* rotationCenter, float rotation,
                                       const D3DXVECTOR2* translation) {
    const D3DXVECTOR3 sc = scalingCenter ? D3DXVECTOR3{scalingCenter->x, scalingCenter->y, 0} : D3DXVECTOR3{};
    const D3DXVECTOR3 s = scaling ? D3DXVECTOR3{scaling->x, scaling->y, 1} : D3DXVECTOR3{1, 1, 1};
    const D3DXVECTOR3 rc = rotationCenter ? D3DXVECTOR3{rotationCenter->x, rotationCenter->y, 0} : D3DXVECTOR3{};
    const D3DXVECTOR3 t = translation ? D3DXVECTOR3{translation->x, translation->y, 0} : D3DXVECTOR3{};
    const D3DXQUATERNION sr{0, 0, std::sin(scalingRotation / 2), std::cos(scalingRotation / 2)};
    const D3DXQUATERNION r{0, 0, std::sin(rotation / 2), std::cos(rotation / 2)};
    return D3DXMatrixTransformation(out, &sc, &sr, &s, &rc, &r, &t);
}

D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* m1, const D3DXMATRIX* m2) {
    *out = Product(*m1, *m2);
    return out;
}

D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* out, float* determinant, const D3DXMATRIX* m) {
    double a[4][4];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            a[i][j] = m->m[i][j];
        }
    }
    // 2x2 minors of the top and bottom row pairs; every cofactor is a sum of their products.
    const double s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1];
    const double s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
    const double s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3];
    const double s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
    const double s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3];
    const double s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
    const double c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3];
    const double c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
    const double c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2];
    const double c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
    const double c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2];
    const double c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];

    // adj[i][j] is the cofactor of a[j][i].
    double adj[4][4];
    adj[0][0] = a[1][1] * c5 - a[1][2] * c4 + a[1][3] * c3;
    adj[0][1] = -a[0][1] * c5 + a[0][2] * c4 - a[0][3] * c3;
    adj[0][2] = a[3][1] * s5 - a[3][2] * s4 + a[3][3] * s3;
    adj[0][3] = -a[2][1] * s5 + a[2][2] * s4 - a[2][3] * s3;
    adj[1][0] = -a[1][0] * c5 + a[1][2] * c2 - a[1][3] * c1;
    adj[1][1] = a[0][0] * c5 - a[0][2] * c2 + a[0][3] * c1;
    adj[1][2] = -a[3][0] * s5 + a[3][2] * s2 - a[3][3] * s1;
    adj[1][3] = a[2][0] * s5 - a[2][2] * s2 + a[2][3] * s1;
    adj[2][0] = a[1][0] * c4 - a[1][1] * c2 + a[1][3] * c0;
    adj[2][1] = -a[0][0] * c4 + a[0][1] * c2 - a[0][3] * c0;
    adj[2][2] = a[3][0] * s4 - a[3][1] * s2 + a[3][3] * s0;
    adj[2][3] = -a[2][0] * s4 + a[2][1] * s2 - a[2][3] * s0;
    adj[3][0] = -a[1][0] * c3 + a[1][1] * c1 - a[1][2] * c0;
    adj[3][1] = a[0][0] * c3 - a[0][1] * c1 + a[0][2] * c0;
    adj[3][2] = -a[3][0] * s3 + a[3][1] * s1 - a[3][2] * s0;
    adj[3][3] = a[2][0] * s3 - a[2][1] * s1 + a[2][2] * s0;

    const double det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
    // Judge the determinant against the size of the terms it sums (each row's Laplace expansion):
    // unlike a fixed threshold this ignores uniform or per-axis scale and large translations,
    // and still catches matrices that are singular up to float rounding.
    double terms = 0;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            terms += std::fabs(a[i][j] * adj[j][i]);
        }
    }
    if (determinant) {
        *determinant = static_cast<float>(det);
    }
    if (det == 0 || !std::isfinite(det) || std::fabs(det) * 4 <= kSingularTolerance * terms) {
        return nullptr;
    }
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            out->m[i][j] = static_cast<float>(adj[i][j] / det);
        }
    }
    return out;
}

D3DXQUATERNION* D3DXQuaternionRotationAxis(D3DXQUATERNION* out, const D3DXVECTOR3* axis, float angle) {
    D3DXVECTOR3 unit;
    D3DXVec3Normalize(&unit, axis);
    const float s = std::sin(angle / 2);
    *out = {unit.x * s, unit.y * s, unit.z * s, std::cos(angle / 2)};
    return out;
}

D3DXQUATERNION* D3DXQuaternionMultiply(D3DXQUATERNION* out, const D3DXQUATERNION* q1, const D3DXQUATERNION* q2) {
    const D3DXQUATERNION a = *q2, b = *q1;  // a * b, Hamilton
    *out = {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
    return out;
}

D3DXQUATERNION* D3DXQuaternionNormalize(D3DXQUATERNION* out, const D3DXQUATERNION* q) {
    const double length =
        std::sqrt(double(q->x) * q->x + double(q->y) * q->y + double(q->z) * q->z + double(q->w) * q->w);
    if (length == 0) {
        *out = {0, 0, 0, 0};
        return out;
    }
    *out = {static_cast<float>(q->x / length), static_cast<float>(q->y / length), static_cast<float>(q->z / length),
            static_cast<float>(q->w / length)};
    return out;
}

D3DXVECTOR3* D3DXVec3Normalize(D3DXVECTOR3* out, const D3DXVECTOR3* v) {
    const double length = std::sqrt(double(v->x) * v->x + double(v->y) * v->y + double(v->z) * v->z);
    if (length == 0) {
        *out = {0, 0, 0};
        return out;
    }
    *out = {static_cast<float>(v->x / length), static_cast<float>(v->y / length), static_cast<float>(v->z / length)};
    return out;
}

D3DXVECTOR4* D3DXVec3Transform(D3DXVECTOR4* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
    const D3DXVECTOR3 p = *v;
    float r[4];
    for (int j = 0; j < 4; ++j) {
        r[j] = p.x * m->m[0][j] + p.y * m->m[1][j] + p.z * m->m[2][j] + m->m[3][j];
    }
    *out = {r[0], r[1], r[2], r[3]};
    return out;
}
