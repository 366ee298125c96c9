#pragma once
// Math with the D3DX 9 conventions: row vectors, translation in the fourth matrix row,
// quaternions stored as (x, y, z, w), single precision throughout.

struct D3DXVECTOR2 {
    float x = 0, y = 0;
};

struct D3DXVECTOR3 {
    float x = 0, y = 0, z = 0;
};

struct D3DXVECTOR4 {
    float x = 0, y = 0, z = 0, w = 0;
};

struct D3DXQUATERNION {
    float x = 0, y = 0, z = 0, w = 0;
};

struct D3DXMATRIX {
    // m[row][column]; m[3][0..2] is the translation.
    float m[4][4] = {};

    float& operator()(int row, int column) { return m[row][column]; }
    float operator()(int row, int column) const { return m[row][column]; }
    static D3DXMATRIX Identity();
};

static_assert(sizeof(D3DXMATRIX) == 64, "D3DXMATRIX is sixteen packed floats");
static_assert(sizeof(D3DXQUATERNION) == 16, "D3DXQUATERNION is four packed floats");

// Returns 0 (S_OK) on success, a negative value when the matrix cannot be decomposed.
// Scales are the row lengths; for a negative determinant the scale is made negative so that
// scale x rotation x translation rebuilds the matrix.
int D3DXMatrixDecompose(D3DXVECTOR3* outScale, D3DXQUATERNION* outRotation, D3DXVECTOR3* outTranslation,
                        const D3DXMATRIX* m);

// out = Msc^-1 * Msr^-1 * Ms * Msr * Msc * Mrc^-1 * Mr * Mrc * Mt; any null argument is treated as identity.
D3DXMATRIX* D3DXMatrixTransformation(D3DXMATRIX* out, const D3DXVECTOR3* scalingCenter,
                                     const D3DXQUATERNION* scalingRotation, const D3DXVECTOR3* scaling,
                                     const D3DXVECTOR3* rotationCenter, const D3DXQUATERNION* rotation,
                                     const D3DXVECTOR3* translation);

// The 2D form: a scaling about a centre turned by scalingRotation, then a rotation by an angle about
// rotationCenter, then a translation, all in the XY plane.
D3DXMATRIX* D3DXMatrixTransformation2D(D3DXMATRIX* out, const D3DXVECTOR2* scalingCenter, float scalingRotation,
                                       const D3DXVECTOR2* scaling, const D3DXVECTOR2* rotationCenter, float rotation,
                                       const D3DXVECTOR2* translation);

// out = m1 * m2 (row vectors: m1 applies first). out may alias either argument.
D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* m1, const D3DXMATRIX* m2);

// Returns null (and leaves out unchanged) when the matrix is singular. determinant may be null.
D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* out, float* determinant, const D3DXMATRIX* m);

D3DXQUATERNION* D3DXQuaternionRotationAxis(D3DXQUATERNION* out, const D3DXVECTOR3* axis, float angle);

// The rotation that turns by q1 first and by q2 after (Hamilton product q2 * q1).
D3DXQUATERNION* D3DXQuaternionMultiply(D3DXQUATERNION* out, const D3DXQUATERNION* q1, const D3DXQUATERNION* q2);

// A zero-length quaternion normalises to (0, 0, 0, 0).
D3DXQUATERNION* D3DXQuaternionNormalize(D3DXQUATERNION* out, const D3DXQUATERNION* q);

// A zero-length vector normalises to (0, 0, 0).
D3DXVECTOR3* D3DXVec3Normalize(D3DXVECTOR3* out, const D3DXVECTOR3* v);

// (v.x, v.y, v.z, 1) * m.
D3DXVECTOR4* D3DXVec3Transform(D3DXVECTOR4* out, const D3DXVECTOR3* v, const D3DXMATRIX* m);
