#pragma once
// The frames a document's values are written in, and their change into the host's: left-handed, Y up,
// lengths in host units.

#include "platform/d3dx/d3dx9math.h"

// Which of a document's axes points up.
enum class UpAxis { Y, Z, X };
// The document library gives one of the three unit axes. Any other vector is Y up where it has a Y
// component, else up the larger of X and Z.
UpAxis UpAxisOf(float x, float y, float z);

// The frame a document's values are written in: lengths times `scale` give host units (the unit
// times the Scale factor). Every up axis comes into the left-handed Y-up host by a mirror, so the
// document's counter-clockwise fronts face the host's viewer: Y up mirrors Z, (x, y, z) -> (x, y, -z);
// Z up exchanges Y and Z, (x, z, y); X up, (-y, x, -z): the document's +X is the host's +Y, its +Y the
// host's -X (COLLADA's X_UP has -Y pointing right), its +Z (toward the viewer) the host's -Z.
// `unitRatio` is the frame's unit over the document's.
struct AxisFrame {
    float scale = 1.0f;
    UpAxis up = UpAxis::Y;
    float unitRatio = 1.0f;
};

// A position or normal written in `frame`, in host conventions.
inline D3DXVECTOR3 ConvertVector(const D3DXVECTOR3& v, const AxisFrame& frame) {
    const float s = frame.scale;
    switch (frame.up) {
        case UpAxis::Z: return D3DXVECTOR3{s * v.x, s * v.z, s * v.y};
        case UpAxis::X: return D3DXVECTOR3{-s * v.y, s * v.x, -s * v.z};
        case UpAxis::Y: break;
    }
    return D3DXVECTOR3{s * v.x, s * v.y, -s * v.z};
}

// A transform written in `frame`, in host conventions.
D3DXMATRIX ConvertMatrix(const D3DXMATRIX& colladaMatrix, const AxisFrame& frame);
