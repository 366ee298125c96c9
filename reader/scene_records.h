#pragma once
// The plain value records through which an imported scene passes from the reader to the builder.
// Nothing in them points into the COLLADA document.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/d3dx/d3dx9math.h"
#include "util/large_list.h"

// Import layouts, the "Import type" input clamped to 0..3.
enum ImportType : int32_t {
    MergedWorld = 0,
    SeparateObjects = 1,
    SharedInstances = 2,
    Hierarchy = 3,
};

// How an import reads and welds: the shortcuts (the defaults), or the plain definitions the tests hold
// them to; the pool comes out the same either way. Handed by the plug-in to the reader, the document
// library and the builder for one import.
struct ImportPaths {
    static constexpr size_t kNever = ~size_t{0};
    // Files at least this many bytes long have their float arrays parsed on a second thread while the XML
    // is parsed (0: every file).
    size_t parallelArraysFrom = size_t{1} << 20;
    // Corners with the same source indices are read once per distinct index into one vertex record,
    // rather than each into its own.
    bool readOncePerIndex = true;
    // Groups with at least this many distinct corners have their vertices read by two threads.
    size_t twoThreadVerticesFrom = size_t{1} << 15;
    // Vertices are welded by distinct vertex records rather than corner by corner.
    bool weldDistinctVertices = true;

    // Every corner read into its own vertex and welded corner by corner, every array parsed by the
    // loading thread: the slow definition the shortcuts must match.
    static ImportPaths Straightforward() { return ImportPaths{kNever, false, kNever, false}; }
    // Every shortcut taken on any file and group, however small: how tests reach the second threads.
    static ImportPaths EveryShortcut() { return ImportPaths{0, true, 0, true}; }
};

// The number of texture-coordinate sets per vertex, throughout reading and building.
inline constexpr int kTexCoordSets = 3;
// Direct3D 9 fixed-function texture stages per material.
inline constexpr int kTextureStages = 8;

struct TexCoord {
    float u = -1.0f;
    float v = -1.0f;
};

struct ImportedVertex {
    D3DXVECTOR3 position{};
    D3DXVECTOR3 normal{};
    TexCoord texCoords[kTexCoordSets]{};

    // Positions and normals exactly equal; each texture coordinate within 0.0001.
    bool operator==(const ImportedVertex& other) const;
};

struct ImportedTriangle {
    uint32_t indices[3] = {0, 0, 0};
    int32_t subset = 0;

    bool operator==(const ImportedTriangle& other) const;
};

// Direct3D 9 values used by texture stages and blending.
namespace D3D {
inline constexpr int32_t TOP_DISABLE = 1;
inline constexpr int32_t TOP_SELECTARG1 = 2;
inline constexpr int32_t TOP_MODULATE = 4;
inline constexpr int32_t TOP_ADD = 7;
inline constexpr int32_t TOP_ADDSMOOTH = 11;
inline constexpr int32_t TOP_BLENDDIFFUSEALPHA = 12;
inline constexpr int32_t TOP_BLENDTEXTUREALPHA = 13;
inline constexpr int32_t TOP_BLENDFACTORALPHA = 14;
inline constexpr int32_t TOP_BUMPENVMAP = 22;
inline constexpr int32_t TA_DIFFUSE = 0;
inline constexpr int32_t TA_CURRENT = 1;
inline constexpr int32_t TA_TEXTURE = 2;
inline constexpr int32_t TSS_TCI_CAMERASPACENORMAL = 0x10000;
inline constexpr int32_t TSS_TCI_CAMERASPACEREFLECTIONVECTOR = 0x30000;
inline constexpr int32_t BLEND_SRCALPHA = 5;
inline constexpr int32_t BLEND_INVSRCALPHA = 6;
}  // namespace D3D

// A stage file that begins with this character names the host's built-in image, not a file.
inline constexpr char kBuiltInImageMarker = '@';
inline bool IsBuiltInImageName(const std::string& file) { return !file.empty() && file[0] == kBuiltInImageMarker; }

struct TextureStage {
    std::string file;
    std::string alphaFile;
    int32_t isBumpMap = 0;
    float bumpFactor = 0.0f;
    int32_t colorOp = D3D::TOP_DISABLE;
    int32_t colorArg1 = 0;
    int32_t colorArg2 = 0;
    int32_t alphaOp = D3D::TOP_DISABLE;
    int32_t alphaArg1 = 0;
    int32_t alphaArg2 = 0;
    int32_t texCoordIndex = 0;
    D3DXMATRIX textureMatrix = D3DXMATRIX::Identity();

    // Every field but textureMatrix.
    bool operator==(const TextureStage& other) const;
};

struct Color4 {
    float r = 0, g = 0, b = 0, a = 0;
};

struct MaterialSubset {
    std::string name;
    Color4 diffuse{0, 0, 0, 1};
    Color4 emissive{0, 0, 0, 1};
    Color4 specular{0, 0, 0, 1};
    float power = 16.0f;
    float opacity = 0.0f;
    float textureFactor = 0.0f;
    bool alphaBlend = false;
    int32_t sourceBlend = 0;
    int32_t destBlend = 0;
    bool renderFlag1 = true;
    bool renderFlag2 = true;
    bool renderFlag3 = false;
    int32_t renderValue = 8;
    std::vector<TextureStage> stages = std::vector<TextureStage>(kTextureStages);

    // Colours equal, power/opacity/textureFactor within 0.0001, stages and render states equal; not the name.
    bool operator==(const MaterialSubset& other) const;
};

// 44 bytes, the element layout of the key arrays handed to the host.
struct KeyFrame {
    int32_t time = 0;  // ticks: seconds x 6000
    D3DXQUATERNION rotation{0, 0, 0, 1};
    D3DXVECTOR3 translation{0, 0, 0};
    D3DXVECTOR3 scale{0, 0, 0};

    bool operator==(const KeyFrame& other) const;  // floats compared as numbers
};
static_assert(sizeof(KeyFrame) == 44, "KeyFrame is the 44-byte host key record");
static_assert(offsetof(KeyFrame, rotation) == 4);
static_assert(offsetof(KeyFrame, translation) == 20);
static_assert(offsetof(KeyFrame, scale) == 32);

struct ImportedBone {
    std::string name;
    D3DXMATRIX localMatrix = D3DXMATRIX::Identity();
    D3DXMATRIX inverseBindMatrix = D3DXMATRIX::Identity();
    int32_t parentIndex = -1;
    std::vector<KeyFrame> keyFrames;

    // Name, bitwise matrices and key frames; not parentIndex.
    bool operator==(const ImportedBone& other) const;
};

struct SkinWeight {
    int32_t boneIndices[4] = {0, 0, 0, 0};
    float weights[4] = {0, 0, 0, 0};

    bool operator==(const SkinWeight& other) const;
};
static_assert(sizeof(SkinWeight) == 32);

struct ImportedObject {
    std::string name;
    D3DXMATRIX bindShapeMatrix = D3DXMATRIX::Identity();
    D3DXMATRIX pivotMatrix = D3DXMATRIX::Identity();
    bool hasPivot = false;
    std::vector<D3DXMATRIX> placements;
    large_buffers::Vector<ImportedVertex> vertices;
    large_buffers::Vector<ImportedTriangle> triangles;
    std::vector<MaterialSubset> materialSubsets;
    std::vector<ImportedObject> children;
    std::vector<KeyFrame> keyFrames;
    std::vector<ImportedBone> bones;
    large_buffers::Vector<SkinWeight> skinWeights;
    // Read under a mirroring placement: the triangles keep the document's corner order.
    bool mirrored = false;

    ImportedObject() = default;
    ImportedObject(const ImportedObject&) = default;
    ImportedObject(ImportedObject&&) noexcept = default;
    ImportedObject& operator=(const ImportedObject&) = default;
    ImportedObject& operator=(ImportedObject&&) noexcept = default;
    // Takes trees of any depth apart without recursing once per level.
    ~ImportedObject();

    // Copies are deep: std::vector members own their elements.
    // Content equality: bitwise bindShapeMatrix; the same triangles (subset, winding and, corner by
    // corner, equal vertices and skin weights), however the corners share vertex records; equal
    // subsets, key frames and bones. Name, pivot, placements and children do not take part.
    bool SameContent(const ImportedObject& other) const;
};

struct ImportedLight {
    std::string name;
    int32_t type = 0;  // 2 point, 1 spot, 0 directional or ambient
    D3DXMATRIX matrix = D3DXMATRIX::Identity();
    D3DXVECTOR3 targetPosition{0, 0, 0};
    bool hasTarget = false;
    Color4 diffuse{1, 1, 1, 0};
    Color4 specular{1, 1, 1, 0};
    Color4 ambient{0, 0, 0, 0};
    D3DXVECTOR3 attenuation{1, 0, 0};
    float range = 1000.0f;
    float theta = 1.0f;
    float phi = 2.0f;
    float falloff = 1.0f;
    std::vector<KeyFrame> keyFrames;
};

struct ImportedCamera {
    std::string name;
    D3DXMATRIX matrix = D3DXMATRIX::Identity();
    float fovX = 45.0f;
    float nearZ = 1.0f;
    float farZ = 1000.0f;
    D3DXVECTOR3 targetPosition{0, 0, 0};
    bool hasTarget = false;
    std::vector<KeyFrame> keyFrames;
};

// The 32-bit running byte hash h = h * 9 + byte, used for welding keys and unique names.
class VertexWeldHash {
public:
    virtual ~VertexWeldHash() = default;
    void Reset() { hash = 0; }
    void Add(const void* bytes, size_t length) {
        const auto* p = static_cast<const unsigned char*>(bytes);
        for (size_t i = 0; i < length; ++i) hash = hash * 9u + p[i];
    }
    uint32_t Result() const { return hash; }

    uint32_t hash = 0;
};

// Bitwise comparison of two matrices (0.0 and -0.0 differ).
bool MatricesBitwiseEqual(const D3DXMATRIX& a, const D3DXMATRIX& b);
