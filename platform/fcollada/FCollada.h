#pragma once
// Stand-in for the COLLADA document library: a document object model built once at load time
// from the XML, with the library's class names. Matrices are handed out in the host's layout
// (row vectors, translation in m[3][0..2]); a COLLADA <matrix>, written row-major with the
// translation in its fourth column, is transposed on reading.
//
// Every pointer handed out belongs to the document and lives until the document is deleted.
// Bad input never throws: it is reported through FUAssertion and yields null or an empty value.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/large_list.h"

#if defined(_WIN32) && defined(FCOLLADA_BUILDING)
#define FCOLLADA_API __declspec(dllexport)
#elif defined(_WIN32)
#define FCOLLADA_API __declspec(dllimport)
#else
#define FCOLLADA_API __attribute__((visibility("default")))
#endif

class FCDocument;
class FCDAsset;
class FCDSceneNode;
class FCDEntity;
class FCDEntityInstance;
class FCDGeometry;
class FCDGeometryMesh;
class FCDGeometrySource;
class FCDGeometryPolygons;
class FCDGeometryPolygonsInput;
class FCDController;
class FCDSkinController;
class FCDMaterial;
class FCDEffect;
class FCDEffectStandard;
class FCDTexture;
class FCDImage;
class FCDLight;
class FCDCamera;
class FCDExtra;
class FCDEType;
class FCDENode;
class FCDAnimationCurve;
struct FCDDocumentCache;
namespace fcd {
struct PrefetchHooks;
}

struct FMVector3 {
    float x = 0, y = 0, z = 0;
};

struct FMVector4 {
    float x = 0, y = 0, z = 0, w = 0;
};

// m[row][column], row vectors: a point p transforms as p * M, translation in m[3][0..2].
struct FMMatrix44 {
    float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    static FMMatrix44 Identity() { return FMMatrix44{}; }
    // this * other: this applies first.
    FCOLLADA_API FMMatrix44 operator*(const FMMatrix44& other) const;
};

// ---------------------------------------------------------------------------------------------
// Library
// ---------------------------------------------------------------------------------------------

namespace FCollada {
// Reference-counted: each Initialize is paired with a Release.
FCOLLADA_API void Initialize();
FCOLLADA_API void Release();
FCOLLADA_API FCDocument* NewTopDocument();
// The file may be a COLLADA document or a .zae archive (recognised by its content), whose root
// document is loaded. False for a file that is missing, unreadable, not XML or not COLLADA, or a
// damaged archive; the reason goes to FUAssertion as one line naming the file and, where there is
// one, the line number.
FCOLLADA_API bool LoadDocumentFromFile(FCDocument* document, const char* path);
// The same from `size` bytes in memory, copied before the call returns: a document or an archive, which
// stands for the file at `path` (that need not exist). Reports name `path`; other documents and images
// the document references are found relative to its folder (a path ending in a separator is the folder
// itself). Every float array is parsed by the loading thread; the numbers and reports are the same as
// from a file.
FCOLLADA_API bool LoadDocumentFromMemory(FCDocument* document, const void* text, size_t size, const char* path);
}  // namespace FCollada

using FUAssertionCallback = void (*)(const char* message);

class FCOLLADA_API FUAssertion {
public:
    // The callback receives every report; null turns reporting off (the default).
    static void SetAssertionFailedCallback(FUAssertionCallback callback);
    static void OnAssertionFailed(const std::string& message);
};

namespace FUStringConversion {
// Leading decimal number of the text; 0 when there is none.
FCOLLADA_API float ToFloat(const char* text);
}  // namespace FUStringConversion

// ---------------------------------------------------------------------------------------------
// Extra data
// ---------------------------------------------------------------------------------------------

class FCOLLADA_API FCDENode {
public:
    const std::string& GetName() const { return name; }
    const char* GetContent() const { return content.c_str(); }
    // The first child element of that name, or null.
    FCDENode* FindParameter(const char* parameterName) const;
    size_t GetChildNodeCount() const { return children.size(); }
    FCDENode* GetChildNode(size_t index) const { return index < children.size() ? children[index].get() : nullptr; }

    std::string name;
    std::string content;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<std::unique_ptr<FCDENode>> children;
};

// A technique is a node whose name is its profile.
using FCDETechnique = FCDENode;

class FCOLLADA_API FCDEType {
public:
    const std::string& GetName() const { return name; }
    FCDETechnique* FindTechnique(const char* profile) const;

    std::string name;  // empty for the default type
    std::vector<std::unique_ptr<FCDETechnique>> techniques;
};

class FCOLLADA_API FCDExtra {
public:
    // The default type is the one without a type attribute; null when there is none.
    FCDEType* GetDefaultType() const { return FindType(""); }
    FCDEType* FindType(const char* typeName) const;

    std::vector<std::unique_ptr<FCDEType>> types;
};

// ---------------------------------------------------------------------------------------------
// Asset
// ---------------------------------------------------------------------------------------------

class FCOLLADA_API FCDAssetContributor {
public:
    const std::string& GetAuthoringTool() const { return authoringTool; }
    std::string authoringTool;
};

class FCOLLADA_API FCDAsset {
public:
    bool GetHasUpAxisFlag() const { return hasUpAxis; }
    const FMVector3& GetUpAxis() const { return upAxis; }  // (0,1,0) Y_UP, (0,0,1) Z_UP, (1,0,0) X_UP
    bool GetHasUnitsFlag() const { return hasUnits; }
    float GetUnitConversionFactor() const { return unitInMeters; }
    size_t GetContributorCount() const { return contributors.size(); }
    FCDAssetContributor* GetContributor(size_t index) const {
        return index < contributors.size() ? contributors[index].get() : nullptr;
    }

    bool hasUpAxis = false;
    FMVector3 upAxis{0, 1, 0};
    bool hasUnits = false;
    float unitInMeters = 1.0f;
    std::vector<std::unique_ptr<FCDAssetContributor>> contributors;
};

// ---------------------------------------------------------------------------------------------
// Entities and instances
// ---------------------------------------------------------------------------------------------

class FCOLLADA_API FCDEntity {
public:
    enum Type { ENTITY, ANIMATION, CAMERA, LIGHT, IMAGE, MATERIAL, EFFECT, GEOMETRY, CONTROLLER, SCENE_NODE };

    explicit FCDEntity(Type entityType) : type(entityType) {}
    virtual ~FCDEntity() = default;
    Type GetType() const { return type; }
    const std::string& GetDaeId() const { return daeId; }
    // The name attribute, else the id.
    const std::string& GetName() const { return name; }
    FCDExtra* GetExtra() const { return extra.get(); }
    // The asset in force where the entity is written: its own <asset> or the nearest enclosing one
    // (unit and up axis each from the nearest that declares it); null where only the document's applies.
    const FCDAsset* GetAsset() const { return asset; }

    Type type;
    std::string daeId;
    std::string name;
    std::unique_ptr<FCDExtra> extra;
    const FCDAsset* asset = nullptr;  // owned by the document
};

class FCOLLADA_API FCDEntityReference {
public:
    FCDEntity* GetEntity() const { return entity; }
    const std::string& GetUri() const { return uri; }

    std::string uri;
    FCDEntity* entity = nullptr;  // null when the reference does not resolve in this document
};

class FCOLLADA_API FCDEntityInstance {
public:
    explicit FCDEntityInstance(FCDEntity::Type kind) : entityType(kind) {}
    virtual ~FCDEntityInstance() = default;
    // The kind of entity the instance element names (instance_geometry: GEOMETRY, ...).
    FCDEntity::Type GetEntityType() const { return entityType; }
    FCDEntity* GetEntity() const { return reference.GetEntity(); }
    const FCDEntityReference* GetEntityReference() const { return &reference; }
    FCDENode* GetExtra() const { return nullptr; }

    FCDEntity::Type entityType;
    FCDEntityReference reference;
    FCDSceneNode* parent = nullptr;
};

// <bind_vertex_input semantic= input_semantic= input_set=>
struct FCDMaterialInstanceBindVertexInput {
    std::string semantic;
    std::string inputSemantic;
    int32_t inputSet = 0;
};

class FCDGeometryInstance;

// <instance_material symbol= target=>
class FCOLLADA_API FCDMaterialInstance {
public:
    const std::string& GetSemantic() const { return symbol; }
    FCDMaterial* GetMaterial() const { return material; }
    // The polygon group of the instance's geometry (or of the skin's source geometry) whose
    // material symbol equals this binding's symbol; null when none.
    FCDGeometryPolygons* GetGeometryTarget() const;
    // The binding whose semantic equals the given texture-coordinate semantic, or null.
    const FCDMaterialInstanceBindVertexInput* FindVertexInputBinding(const char* semantic) const;

    std::string symbol;
    std::string targetUri;
    FCDMaterial* material = nullptr;
    FCDGeometryInstance* owner = nullptr;
    std::vector<FCDMaterialInstanceBindVertexInput> bindings;
};

class FCOLLADA_API FCDGeometryInstance : public FCDEntityInstance {
public:
    explicit FCDGeometryInstance(FCDEntity::Type kind = FCDEntity::GEOMETRY) : FCDEntityInstance(kind) {}
    size_t GetMaterialInstanceCount() const { return materialInstances.size(); }
    FCDMaterialInstance* GetMaterialInstance(size_t index) const {
        return index < materialInstances.size() ? materialInstances[index].get() : nullptr;
    }
    // The geometry whose polygon groups the bindings refer to: the instance's own geometry, or the
    // skin's source geometry for a controller instance.
    FCDGeometry* GetTargetGeometry() const;

    std::vector<std::unique_ptr<FCDMaterialInstance>> materialInstances;
};

class FCOLLADA_API FCDControllerInstance : public FCDGeometryInstance {
public:
    FCDControllerInstance() : FCDGeometryInstance(FCDEntity::CONTROLLER) {}
    size_t GetSkeletonRootCount() const { return skeletonRoots.size(); }
    FCDSceneNode* GetSkeletonRoot(size_t index) const {
        return index < skeletonRoots.size() ? skeletonRoots[index] : nullptr;
    }
    // One node per joint of the skin, in the skin's joint order; null where a joint does not resolve.
    size_t GetJointCount() const { return joints.size(); }
    FCDSceneNode* GetJoint(size_t index) const { return index < joints.size() ? joints[index] : nullptr; }
    // Index of the node among the joints, or -1 (also for null).
    int32_t FindJointIndex(const FCDSceneNode* node) const;

    std::vector<std::string> skeletonUris;
    std::vector<FCDSceneNode*> skeletonRoots;
    std::vector<FCDSceneNode*> joints;
};

// ---------------------------------------------------------------------------------------------
// Scene nodes and transforms
// ---------------------------------------------------------------------------------------------

// An animation curve bound to some of a transform's values.
struct FCDTransformAnimation {
    int32_t firstValue = 0;  // index into FCDTransform::values
    int32_t valueCount = 1;  // how many values the curve's output drives (its stride)
    const FCDAnimationCurve* curve = nullptr;
};

class FCOLLADA_API FCDTransform {
public:
    enum Type { MATRIX, TRANSLATION, ROTATION, SCALE, LOOKAT, SKEW };

    Type GetType() const { return type; }
    const std::string& GetSubId() const { return sid; }
    bool IsAnimated() const { return !animations.empty(); }
    // This transform alone, from its stored values.
    FMMatrix44 ToMatrix() const { return ToMatrix(values.data()); }
    // This transform alone, from the given values (as many as `values` holds), laid out as:
    //   MATRIX 16 (COLLADA row-major, translation in elements 3, 7, 11), TRANSLATION 3 (x, y, z),
    //   ROTATION 4 (axis x, y, z, angle in degrees), SCALE 3, LOOKAT 9 (eye, interest, up),
    //   SKEW 7 (angle in degrees, rotation axis, translation axis).
    FMMatrix44 ToMatrix(const float* values) const;

    Type type = MATRIX;
    std::string sid;
    std::vector<float> values;
    std::vector<FCDTransformAnimation> animations;
};

class FCOLLADA_API FCDSceneNode : public FCDEntity {
public:
    FCDSceneNode() : FCDEntity(SCENE_NODE) {}

    size_t GetChildrenCount() const { return children.size(); }
    FCDSceneNode* GetChild(size_t index) const { return index < children.size() ? children[index] : nullptr; }
    // The first parent is the node that contains this one; nodes reached through instance_node
    // add no parent.
    size_t GetParentCount() const { return parents.size(); }
    FCDSceneNode* GetParent(size_t index = 0) const { return index < parents.size() ? parents[index] : nullptr; }
    size_t GetInstanceCount() const { return instances.size(); }
    FCDEntityInstance* GetInstance(size_t index) const {
        return index < instances.size() ? instances[index].get() : nullptr;
    }
    bool IsJoint() const { return isJoint; }
    // How many lights and cameras take this node as their target.
    uint32_t GetTargetCount() const { return targetCount; }
    size_t GetTransformCount() const { return transforms.size(); }
    FCDTransform* GetTransform(size_t index) const {
        return index < transforms.size() ? transforms[index].get() : nullptr;
    }
    // The transforms composed in document order, the first outermost (COLLADA's column-vector
    // order), handed out in the row-vector layout.
    FMMatrix44 ToMatrix() const;
    // Local x parent's world, up the first parents.
    FMMatrix44 CalculateWorldTransform() const;
    const std::string& GetSubId() const { return sid; }

    std::string sid;
    bool isJoint = false;
    uint32_t targetCount = 0;
    std::vector<FCDSceneNode*> children;
    std::vector<FCDSceneNode*> parents;
    std::vector<std::unique_ptr<FCDEntityInstance>> instances;
    std::vector<std::unique_ptr<FCDTransform>> transforms;
};

// ---------------------------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------------------------

namespace FUDaeGeometryInput {
enum Semantic {
    POSITION = 0,
    VERTEX = 1,
    NORMAL = 2,
    GEOTANGENT = 3,
    GEOBINORMAL = 4,
    TEXCOORD = 5,
    TEXTANGENT = 6,
    TEXBINORMAL = 7,
    UV = 8,
    COLOR = 9,
    EXTRA = 10,
    UNKNOWN = -1,
};
}  // namespace FUDaeGeometryInput

class FCOLLADA_API FCDGeometrySource {
public:
    const std::string& GetDaeId() const { return daeId; }
    // The accessor's values, stride values per element (offset applied, count checked on load).
    const float* GetData() const { return data.data(); }
    size_t GetDataCount() const { return data.size(); }
    uint32_t GetStride() const { return stride; }
    size_t GetValueCount() const { return stride == 0 ? 0 : data.size() / stride; }

    std::string daeId;
    large_buffers::Vector<float> data;
    uint32_t stride = 0;
};

class FCOLLADA_API FCDGeometryPolygonsInput {
public:
    FUDaeGeometryInput::Semantic GetSemantic() const { return semantic; }
    int32_t GetSet() const { return set; }
    uint32_t GetOffset() const { return offset; }
    FCDGeometrySource* GetSource() const { return source; }
    // One index per face-vertex of the group. Inputs at one offset read one list, so equal pointers
    // mean equal indices.
    const uint32_t* GetIndices() const { return IndexList().data(); }
    size_t GetIndexCount() const { return IndexList().size(); }
    const large_buffers::Vector<uint32_t>& IndexList() const {
        return sharedIndices != nullptr ? *sharedIndices : indices;
    }

    FUDaeGeometryInput::Semantic semantic = FUDaeGeometryInput::UNKNOWN;
    int32_t set = -1;  // -1 when the document gives none
    uint32_t offset = 0;
    FCDGeometrySource* source = nullptr;
    large_buffers::Vector<uint32_t> indices;
    // The list of another input of the group at the same offset, which this one reads instead.
    const large_buffers::Vector<uint32_t>* sharedIndices = nullptr;
};

class FCOLLADA_API FCDGeometryPolygons {
public:
    enum PrimitiveType { LINES, LINE_STRIPS, POLYGONS, TRIANGLE_FANS, TRIANGLE_STRIPS, POINTS };

    // triangles, polylist and polygons are all POLYGONS.
    PrimitiveType GetPrimitiveType() const { return primitiveType; }
    const std::string& GetMaterialSemantic() const { return materialSemantic; }
    // Corner counts per face (per strip or fan for those kinds); holes are not faces.
    size_t GetFaceVertexCountCount() const { return faceVertexCounts.size(); }
    const uint32_t* GetFaceVertexCounts() const { return faceVertexCounts.data(); }
    size_t GetFaceCount() const { return faceVertexCounts.size(); }
    // Corner counts of the holes of <ph> polygons, listed after all faces' corners, and the number
    // of holes of each face (parallel to the face counts; empty when the group has no holes). The
    // holes of a face follow those of the faces before it.
    const std::vector<uint32_t>& GetHoleFaceVertexCounts() const { return holeFaceVertexCounts; }
    const std::vector<uint32_t>& GetFaceHoleCounts() const { return faceHoleCounts; }
    // Total face-vertices of the group (holes included), and the sum over the mesh's earlier groups.
    size_t GetFaceVertexCount() const { return faceVertexCount; }
    size_t GetFaceVertexOffset() const { return faceVertexOffset; }

    size_t GetInputCount() const { return inputs.size(); }
    FCDGeometryPolygonsInput* GetInput(size_t index) const {
        return index < inputs.size() ? inputs[index].get() : nullptr;
    }
    // The first input of that semantic, or null. Inputs declared in <vertices> appear as inputs
    // of the group, sharing the VERTEX input's indices.
    FCDGeometryPolygonsInput* FindInput(FUDaeGeometryInput::Semantic semantic) const;
    void FindInputs(FUDaeGeometryInput::Semantic semantic, std::vector<FCDGeometryPolygonsInput*>& out) const;

    PrimitiveType primitiveType = POLYGONS;
    std::string materialSemantic;
    std::vector<uint32_t> faceVertexCounts;
    std::vector<uint32_t> holeFaceVertexCounts;
    std::vector<uint32_t> faceHoleCounts;
    size_t faceVertexCount = 0;
    size_t faceVertexOffset = 0;
    std::vector<std::unique_ptr<FCDGeometryPolygonsInput>> inputs;
};

class FCOLLADA_API FCDGeometryMesh {
public:
    size_t GetPolygonsCount() const { return polygons.size(); }
    FCDGeometryPolygons* GetPolygons(size_t index) const {
        return index < polygons.size() ? polygons[index].get() : nullptr;
    }
    size_t GetSourceCount() const { return sources.size(); }
    FCDGeometrySource* GetSource(size_t index) const { return index < sources.size() ? sources[index].get() : nullptr; }

    // An input of the mesh's <vertices>: what each vertex holds, whether or not a group indexes it (a
    // morph target is often written without any group).
    struct VertexInput {
        FUDaeGeometryInput::Semantic semantic;
        int32_t set;
        FCDGeometrySource* source;
    };

    std::vector<std::unique_ptr<FCDGeometrySource>> sources;
    std::vector<std::unique_ptr<FCDGeometryPolygons>> polygons;
    std::vector<VertexInput> vertexInputs;
};

class FCOLLADA_API FCDGeometry : public FCDEntity {
public:
    FCDGeometry() : FCDEntity(GEOMETRY) {}
    bool IsMesh() const { return mesh != nullptr; }
    FCDGeometryMesh* GetMesh() const { return mesh.get(); }

    std::unique_ptr<FCDGeometryMesh> mesh;
};

// ---------------------------------------------------------------------------------------------
// Controllers (skins)
// ---------------------------------------------------------------------------------------------

struct FCDJointWeightPair {
    int32_t jointIndex = -1;
    float weight = 0;
};

class FCOLLADA_API FCDSkinControllerVertex {
public:
    size_t GetPairCount() const { return pairs.size(); }
    const FCDJointWeightPair* GetPair(size_t index) const { return index < pairs.size() ? &pairs[index] : nullptr; }
    std::vector<FCDJointWeightPair> pairs;
};

class FCOLLADA_API FCDSkinControllerJoint {
public:
    const std::string& GetId() const { return id; }  // sid (Name_array) or id (IDREF_array)
    const FMMatrix44& GetBindPoseInverse() const { return bindPoseInverse; }
    std::string id;
    bool isIdRef = false;
    FMMatrix44 bindPoseInverse;
};

class FCOLLADA_API FCDSkinController {
public:
    // Keeps at most maxInfluenceCount pairs per vertex, the largest weights first, drops weights
    // below minimumWeight, and rescales the kept weights to sum 1.
    void ReduceInfluences(uint32_t maxInfluenceCount, float minimumWeight = 0.0f);
    const FMMatrix44& GetBindShapeTransform() const { return bindShapeTransform; }
    size_t GetJointCount() const { return joints.size(); }
    const FCDSkinControllerJoint* GetJoint(size_t index) const {
        return index < joints.size() ? &joints[index] : nullptr;
    }
    size_t GetInfluenceCount() const { return influences.size(); }
    const FCDSkinControllerVertex* GetVertexInfluence(size_t index) const {
        return index < influences.size() ? &influences[index] : nullptr;
    }
    // The geometry the skin deforms: its source's, or the shape at rest of a morph it names.
    FCDGeometry* GetTarget() const { return target; }
    // The geometry or controller the skin's source names; null when it names neither.
    FCDEntity* GetSourceTarget() const { return sourceTarget; }

    FMMatrix44 bindShapeTransform;
    std::vector<FCDSkinControllerJoint> joints;
    std::vector<FCDSkinControllerVertex> influences;
    FCDGeometry* target = nullptr;
    FCDEntity* sourceTarget = nullptr;
};

// <morph>: a base shape and target shapes blended by weights. The host holds no morph, so the document
// gives the shape at rest: by the NORMALIZED method (1 - sum w) base + sum w_i target_i, by the RELATIVE
// one base + sum w_i target_i, vertex by vertex, with each weight as the document gives it or, where an
// animation drives it, at time 0.
class FCOLLADA_API FCDMorphController {
public:
    enum Method { NORMALIZED, RELATIVE };
    struct Target {
        FCDGeometry* geometry = nullptr;  // null when the target's id names no geometry
        float weight = 0.0f;
        bool animated = false;  // the weight is an animation's value at time 0
    };

    // The geometry or controller the morph deforms; null when its source names neither.
    FCDEntity* GetBaseTarget() const { return baseTarget; }
    Method GetMethod() const { return method; }
    size_t GetTargetCount() const { return targets.size(); }
    const Target* GetTarget(size_t index) const { return index < targets.size() ? &targets[index] : nullptr; }
    // The base blended with the targets: a copy of the base's shape (its geometry, or the shape of the
    // controller it names) whose per-vertex values (positions, normals, texture coordinates and the
    // rest) are blended wherever the targets hold as many; null when the morph shows its base
    // unchanged (no target, every weight 0, or a target whose vertex count differs, reported). Over a
    // skin, the targets blend with what the skin gives at the bind pose, and the shape is given in the
    // skin's own space, so that the skin over it shows that blend.
    FCDGeometry* GetRestGeometry() const { return restGeometry; }

    Method method = NORMALIZED;
    FCDEntity* baseTarget = nullptr;
    FCDGeometry* baseGeometry = nullptr;  // the base followed through controllers to a geometry
    std::vector<Target> targets;          // in the document's order, one per MORPH_TARGET
    FCDGeometry* restGeometry = nullptr;  // held by the document's geometry library, without an id there
};

class FCOLLADA_API FCDController : public FCDEntity {
public:
    FCDController() : FCDEntity(CONTROLLER) {}
    bool IsSkin() const { return skin != nullptr; }
    bool IsMorph() const { return morph != nullptr; }
    FCDSkinController* GetSkinController() const { return skin.get(); }
    FCDMorphController* GetMorphController() const { return morph.get(); }
    // The skin an instance of this controller binds joints for: its own, or the one a morph deforms
    // (through further morphs); null when there is none.
    FCDSkinController* FindSkinController() const;
    // The geometry an instance of the controller shows, whose polygon groups its bindings refer to: the
    // skin's target, or the morph's shape at rest (its base where the targets change nothing).
    FCDGeometry* GetBaseGeometry() const {
        if (skin) return skin->target;
        if (!morph) return nullptr;
        return morph->restGeometry != nullptr ? morph->restGeometry : morph->baseGeometry;
    }

    std::unique_ptr<FCDSkinController> skin;
    std::unique_ptr<FCDMorphController> morph;
};

// ---------------------------------------------------------------------------------------------
// Materials, effects and images
// ---------------------------------------------------------------------------------------------

class FCOLLADA_API FCDImage : public FCDEntity {
public:
    FCDImage() : FCDEntity(IMAGE) {}
    // Absolute, with backslash separators, resolved against the document's folder.
    const std::string& GetFilename() const { return filename; }
    // The folder of the document that names the image (absolute, with a trailing separator), and the
    // folder its archive was unpacked into (empty outside archives): where a search for a file that
    // is not at its path may look.
    const std::string& GetDocumentFolder() const { return documentFolder; }
    const std::string& GetArchiveFolder() const { return archiveFolder; }
    std::string filename;
    std::string documentFolder;
    std::string archiveFolder;
};

namespace FUDaeTextureChannel {
enum Channel {
    AMBIENT,
    BUMP,
    DIFFUSE,
    DISPLACEMENT,
    EMISSION,
    FILTER,
    REFLECTION,
    REFRACTION,
    SHININESS,
    SPECULAR,
    SPECULAR_LEVEL,
    TRANSPARENT,
    COUNT
};
}  // namespace FUDaeTextureChannel

namespace FUDaeProfileType {
enum Type { CG, HLSL, GLSL, GLES, COMMON, UNKNOWN };
}  // namespace FUDaeProfileType

class FCOLLADA_API FCDTexture {
public:
    FCDImage* GetImage() const { return image; }
    // The texcoord attribute of <texture>, e.g. "CHANNEL1" or "UVSET0".
    const std::string& GetTexCoordSemantic() const { return texCoordSemantic; }
    FCDExtra* GetExtra() const { return extra.get(); }

    FCDImage* image = nullptr;
    std::string texCoordSemantic;
    std::unique_ptr<FCDExtra> extra;
};

class FCOLLADA_API FCDEffectProfile {
public:
    explicit FCDEffectProfile(FUDaeProfileType::Type profileType) : type(profileType) {}
    virtual ~FCDEffectProfile() = default;
    FUDaeProfileType::Type GetType() const { return type; }
    FUDaeProfileType::Type type;
};

class FCOLLADA_API FCDEffectStandard : public FCDEffectProfile {
public:
    enum LightingType { CONSTANT, LAMBERT, PHONG, BLINN };
    enum TransparencyMode { A_ONE, RGB_ZERO, A_ZERO, RGB_ONE };

    FCDEffectStandard() : FCDEffectProfile(FUDaeProfileType::COMMON) {}
    LightingType GetLightingType() const { return lightingType; }
    const FMVector4& GetEmissionColor() const { return emissionColor; }
    float GetEmissionFactor() const { return emissionFactor; }
    bool IsEmissionFactor() const { return isEmissionFactor; }
    const FMVector4& GetAmbientColor() const { return ambientColor; }
    const FMVector4& GetDiffuseColor() const { return diffuseColor; }
    const FMVector4& GetSpecularColor() const { return specularColor; }
    float GetShininess() const { return shininess; }
    const FMVector4& GetReflectivityColor() const { return reflectiveColor; }
    float GetReflectivityFactor() const { return reflectivity; }
    const FMVector4& GetTranslucencyColor() const { return transparentColor; }
    float GetTranslucencyFactor() const { return transparency; }
    TransparencyMode GetTransparencyMode() const { return transparencyMode; }
    // 1 = fully opaque, following COLLADA's formula for the transparency mode.
    float GetOpacity() const;
    size_t GetTextureCount(FUDaeTextureChannel::Channel channel) const;
    FCDTexture* GetTexture(FUDaeTextureChannel::Channel channel, size_t index) const;
    const std::vector<std::unique_ptr<FCDTexture>>& GetTextureBucket(FUDaeTextureChannel::Channel channel) const;

    LightingType lightingType = PHONG;
    FMVector4 emissionColor{0, 0, 0, 1};
    float emissionFactor = 1.0f;
    bool isEmissionFactor = false;
    FMVector4 ambientColor{0, 0, 0, 1};
    FMVector4 diffuseColor{0, 0, 0, 1};
    FMVector4 specularColor{0, 0, 0, 1};
    float shininess = 20.0f;
    FMVector4 reflectiveColor{0, 0, 0, 1};
    float reflectivity = 0.0f;
    FMVector4 transparentColor{1, 1, 1, 1};
    float transparency = 1.0f;
    bool hasTransparent = false;
    bool hasTransparency = false;
    TransparencyMode transparencyMode = A_ONE;
    std::vector<std::unique_ptr<FCDTexture>> textures[FUDaeTextureChannel::COUNT];
};

class FCOLLADA_API FCDEffect : public FCDEntity {
public:
    FCDEffect() : FCDEntity(EFFECT) {}
    // The first profile of that type, or null.
    FCDEffectProfile* FindProfile(FUDaeProfileType::Type profileType) const;
    std::vector<std::unique_ptr<FCDEffectProfile>> profiles;
};

class FCOLLADA_API FCDMaterial : public FCDEntity {
public:
    FCDMaterial() : FCDEntity(MATERIAL) {}
    FCDEffect* GetEffect() const { return effect; }
    FCDEffect* effect = nullptr;
};

template <class T>
class FCDLibrary {
public:
    size_t GetEntityCount() const { return entities.size(); }
    T* GetEntity(size_t index) const { return index < entities.size() ? entities[index].get() : nullptr; }
    // The entity with that id (a leading '#' is ignored), or null.
    T* FindDaeId(const std::string& id) const {
        const std::string key = !id.empty() && id[0] == '#' ? id.substr(1) : id;
        auto it = byId.find(key);
        return it == byId.end() ? nullptr : it->second;
    }
    T* Add(std::unique_ptr<T> entity) {
        T* raw = entity.get();
        if (!raw->daeId.empty()) byId.emplace(raw->daeId, raw);
        entities.push_back(std::move(entity));
        return raw;
    }

    std::vector<std::unique_ptr<T>> entities;
    std::unordered_map<std::string, T*> byId;
};

// ---------------------------------------------------------------------------------------------
// Lights and cameras
// ---------------------------------------------------------------------------------------------

class FCOLLADA_API FCDLight : public FCDEntity {
public:
    enum LightType { POINT, SPOT, AMBIENT, DIRECTIONAL };

    FCDLight() : FCDEntity(LIGHT) {}
    LightType GetLightType() const { return lightType; }
    const FMVector3& GetColor() const { return color; }
    float GetConstantAttenuationFactor() const { return constantAttenuation; }
    float GetLinearAttenuationFactor() const { return linearAttenuation; }
    float GetQuadraticAttenuationFactor() const { return quadraticAttenuation; }
    float GetFallOffExponent() const { return fallOffExponent; }
    float GetFallOffAngle() const { return fallOffAngle; }  // degrees
    float GetOuterAngle() const { return outerAngle; }      // degrees
    FCDSceneNode* GetTargetNode() const { return targetNode; }

    LightType lightType = POINT;
    FMVector3 color{1, 1, 1};
    float constantAttenuation = 1.0f;
    float linearAttenuation = 0.0f;
    float quadraticAttenuation = 0.0f;
    float fallOffExponent = 0.0f;
    float fallOffAngle = 180.0f;
    float outerAngle = 180.0f;
    std::string targetUri;
    FCDSceneNode* targetNode = nullptr;
};

class FCOLLADA_API FCDCamera : public FCDEntity {
public:
    enum ProjectionType { PERSPECTIVE, ORTHOGRAPHIC };

    FCDCamera() : FCDEntity(CAMERA) {}
    ProjectionType GetProjectionType() const { return projectionType; }
    // Horizontal field of view in degrees (derived from yfov and the aspect ratio when xfov is absent).
    float GetFovX() const { return fovX; }
    float GetFovY() const { return fovY; }
    float GetAspectRatio() const { return aspectRatio; }
    bool HasHorizontalFov() const { return hasFovX; }
    bool HasVerticalFov() const { return hasFovY; }
    float GetNearZ() const { return nearZ; }
    float GetFarZ() const { return farZ; }
    FCDSceneNode* GetTargetNode() const { return targetNode; }

    ProjectionType projectionType = PERSPECTIVE;
    float fovX = 45.0f;
    float fovY = 45.0f;
    float aspectRatio = 1.0f;
    bool hasFovX = false;
    bool hasFovY = false;
    float nearZ = 1.0f;
    float farZ = 1000.0f;
    std::string targetUri;
    FCDSceneNode* targetNode = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Animation
// ---------------------------------------------------------------------------------------------

class FCOLLADA_API FCDAnimationCurve {
public:
    enum Interpolation { STEP, LINEAR, BEZIER, HERMITE };

    // The curve's output values at a time (stride values), held constant outside the keys.
    void Evaluate(float time, float* out) const;
    size_t GetKeyCount() const { return inputs.size(); }

    uint32_t stride = 1;                        // output values per key
    std::vector<float> inputs;                  // key times, seconds
    std::vector<float> outputs;                 // stride values per key
    std::vector<Interpolation> interpolations;  // per key; LINEAR when absent
    uint32_t tangentStride = 0;                 // values per tangent (1 or 2 per output value)
    std::vector<float> inTangents;
    std::vector<float> outTangents;
    // Times besides the keys at which the curve must be sampled for a consumer that interpolates
    // linearly to follow it: the last time unit before a STEP change, and points along BEZIER and
    // HERMITE segments. Ascending, found when the curve is loaded.
    std::vector<float> extraTimes;
};

namespace FCDSceneNodeTools {
// Consumers of sampled keys read times in units of 1/this second (the host's ticks), truncated
// toward zero: the finest step a sample can be placed at.
inline constexpr double kSampleUnitsPerSecond = 6000.0;
FCOLLADA_API void ClearSampledAnimation();
// The sorted union of the key and extra times of every curve animating one of the node's
// transforms, and the node's local matrix at each of them. No keys when nothing animates the node.
FCOLLADA_API void GenerateSampledAnimation(const FCDSceneNode* node);
FCOLLADA_API const std::vector<float>& GetSampledAnimationKeys();
FCOLLADA_API const std::vector<FMMatrix44>& GetSampledAnimationMatrices();
}  // namespace FCDSceneNodeTools

// ---------------------------------------------------------------------------------------------
// Document
// ---------------------------------------------------------------------------------------------

// Folders .zae archives were unpacked into, removed when the last holder lets go: the document, and
// an import that still reads the archive's images after freeing the document.
class FCOLLADA_API FCDUnpackedFiles {
public:
    FCDUnpackedFiles() = default;
    ~FCDUnpackedFiles();
    FCDUnpackedFiles(const FCDUnpackedFiles&) = delete;
    FCDUnpackedFiles& operator=(const FCDUnpackedFiles&) = delete;

    std::vector<std::string> folders;
};

class FCOLLADA_API FCDocument {
public:
    FCDocument();
    ~FCDocument();
    FCDocument(const FCDocument&) = delete;
    FCDocument& operator=(const FCDocument&) = delete;

    FCDAsset* GetAsset() const { return asset.get(); }
    // The root of the instanced visual scene (its children are the scene's top-level nodes), or null.
    FCDSceneNode* GetVisualSceneInstance() const { return visualSceneRoot; }
    FCDLibrary<FCDMaterial>* GetMaterialLibrary() { return &materials; }
    const std::string& GetFileUrl() const { return fileUrl; }
    // The unpacked archives of this document and of the documents its references loaded.
    std::shared_ptr<const FCDUnpackedFiles> GetUnpackedFiles() const { return unpackedFiles; }
    // Whether it holds what a visual scene places: geometry, controllers, lights or cameras.
    bool HoldsSceneContent() const {
        return geometries.GetEntityCount() > 0 || controllers.GetEntityCount() > 0 || lights.GetEntityCount() > 0 ||
               cameras.GetEntityCount() > 0;
    }

    // Float arrays of a file at least this many bytes long are parsed on a second thread while the XML is
    // parsed, for this document and the documents its references load; the numbers are the same either
    // way. 0: every file; kNoParallelArrays: none, every array is parsed by the loading thread.
    static constexpr size_t kNoParallelArrays = ~size_t{0};
    size_t parallelArraysFrom = size_t{1} << 20;
    // For tests: steers and counts the second thread of this document's load (not of the documents its
    // references load); null otherwise.
    fcd::PrefetchHooks* prefetchHooks = nullptr;
    std::string fileUrl;
    // Where a .zae archive was unpacked for this document; empty otherwise.
    std::string unpackedFolder;
    std::shared_ptr<FCDUnpackedFiles> unpackedFiles;  // removes the folders when the last holder goes
    // The other documents this document's references named, each loaded once and converted into
    // this document's unit and up axis; their entities are what those references resolve to.
    std::unique_ptr<FCDDocumentCache> externals;
    std::unique_ptr<FCDAsset> asset;
    FCDSceneNode* visualSceneRoot = nullptr;
    bool sceneNamesVisualScene = false;  // the <scene> has an <instance_visual_scene>, found or not

    FCDLibrary<FCDSceneNode> nodes;  // every node of the document, visual scenes' roots included
    // Also the shapes at rest of morphs, made at load time, which no id finds.
    FCDLibrary<FCDGeometry> geometries;
    FCDLibrary<FCDController> controllers;
    FCDLibrary<FCDMaterial> materials;
    FCDLibrary<FCDEffect> effects;
    FCDLibrary<FCDImage> images;
    FCDLibrary<FCDLight> lights;
    FCDLibrary<FCDCamera> cameras;
    std::vector<std::unique_ptr<FCDAnimationCurve>> curves;
    std::vector<std::unique_ptr<FCDAsset>> localAssets;  // the assets of elements inside the document
};
