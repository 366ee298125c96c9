#pragma once
// Stand-in for the host's channel library: the channel base class, the channel kinds with their
// typed operations, pools and the engine that creates channels. Every kind keeps what was set on
// it so that tests and the command-line host can read it back.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/d3dx/d3dx9math.h"
#include "util/large_list.h"

#if defined(_WIN32) && defined(VEXMOOR_BUILDING)
#define VEXMOOR_API __declspec(dllexport)
#elif defined(_WIN32)
#define VEXMOOR_API __declspec(dllimport)
#else
#define VEXMOOR_API __attribute__((visibility("default")))
#endif

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);

VEXMOOR_API bool operator==(const GUID& a, const GUID& b);
VEXMOOR_API bool operator<(const GUID& a, const GUID& b);
// "3090BC3C-E6B0-4CFA-8D3E-14D988A17828" form, upper case.
VEXMOOR_API std::string GuidToString(const GUID& guid);

// Type GUIDs of the host's channel kinds.
namespace ChannelGuids {
inline constexpr GUID Value{0xBE69CCC4, 0xCFC1, 0x4362, {0xAC, 0x81, 0x76, 0x7D, 0x19, 0x9B, 0xBF, 0xC3}};
inline constexpr GUID Text{0x6E6FB247, 0x4627, 0x4FBE, {0x89, 0x73, 0x48, 0x34, 0x4F, 0x23, 0x88, 0x1E}};
inline constexpr GUID Matrix{0x2F605354, 0x314D, 0x4775, {0x86, 0xE4, 0x1F, 0x73, 0x35, 0x50, 0xB2, 0x27}};
inline constexpr GUID Vector{0x9D045960, 0xEAC2, 0x4C40, {0x9B, 0xBF, 0x10, 0xF3, 0x2F, 0x7F, 0xA3, 0x05}};
inline constexpr GUID MatrixOperator{0xD5DE69E6, 0x690D, 0x4A06, {0xAC, 0xE7, 0x96, 0xBB, 0x14, 0x33, 0x67, 0xDD}};
inline constexpr GUID VertexData{0x21A8923D, 0xB908, 0x4104, {0xAE, 0x88, 0xB6, 0x71, 0x8D, 0x8A, 0x86, 0x78}};
inline constexpr GUID SkinnedMesh{0x59A93B79, 0xC960, 0x4E83, {0xA1, 0xAE, 0x6D, 0x38, 0x11, 0x31, 0x5C, 0x09}};
inline constexpr GUID MeshInstances{0x1B002068, 0xB627, 0x41F2, {0x95, 0xCD, 0xE4, 0x54, 0x89, 0xA5, 0x14, 0x2F}};
inline constexpr GUID Surface{0x3237CF29, 0xDB73, 0x47D8, {0xB4, 0xB9, 0xA6, 0xCE, 0x2E, 0x1E, 0x60, 0xF1}};
inline constexpr GUID Material{0x376A9C13, 0x8D66, 0x49EC, {0xBA, 0xE5, 0xD5, 0x9B, 0xE1, 0x3B, 0xC5, 0x19}};
inline constexpr GUID Texture{0xBC052C38, 0x2D5D, 0x4F0C, {0xA0, 0xCA, 0x65, 0x4D, 0x0A, 0xFC, 0x58, 0x4A}};
inline constexpr GUID Animation{0x4DD461D0, 0x7C4E, 0x45EF, {0x91, 0xAB, 0xF2, 0x11, 0xF9, 0xB9, 0x20, 0xF2}};
inline constexpr GUID VectorMotion{0x18F9C150, 0x2530, 0x4B16, {0x9D, 0x95, 0xD3, 0x1E, 0xCC, 0x69, 0x42, 0x5F}};
inline constexpr GUID Object{0x10C20C0A, 0x7A55, 0x4084, {0x86, 0x76, 0x95, 0xE5, 0x69, 0x9B, 0xCE, 0xC2}};
inline constexpr GUID HierarchyObject{0x624FAFE1, 0x326D, 0x4444, {0x87, 0x68, 0xD0, 0xD4, 0x05, 0xFE, 0x0D, 0x23}};
inline constexpr GUID Light{0x2DFC141F, 0xB06C, 0x47B3, {0xB7, 0xF9, 0x2A, 0xBF, 0xB0, 0x8C, 0x19, 0x0E}};
inline constexpr GUID Camera{0x1118038E, 0x554C, 0x492C, {0x8E, 0x03, 0x92, 0x8F, 0x76, 0xA7, 0xEE, 0xC0}};
inline constexpr GUID Projection{0x63C9809D, 0xF615, 0x4FED, {0xA7, 0x7C, 0xB8, 0xF0, 0x71, 0xAA, 0x3D, 0xB0}};
}  // namespace ChannelGuids

// Where the host looks for each child of a channel: SetChild(child, element, slot) and
// GetChild(element, slot). Elements number surfaces and texture stages; every other child sits at
// element 0.
namespace ChannelSlots {
// The placement of an Object, HierarchyObject, Light or Camera: a matrix, key frames or a vector motion.
inline constexpr int Motion = 0;
// In a still light's or camera's motion: the "Target" vector motion it looks at.
inline constexpr int MotionTarget = 3;
namespace Object {                  // Object and HierarchyObject
inline constexpr int Pivot = 1;     // Object only
inline constexpr int Surfaces = 2;  // element = subset (Object) or surface number (HierarchyObject)
inline constexpr int Tracks = 3;    // HierarchyObject: the key-frame tracks of its nodes
}  // namespace Object
namespace Surface {
inline constexpr int Mesh = 0;  // VertexData, SkinnedMesh or MeshInstances
inline constexpr int Material = 1;
inline constexpr int Textures = 2;  // element = stage
}  // namespace Surface
namespace SkinnedMesh {
inline constexpr int VertexData = 0;
inline constexpr int BoneTracks = 1;
}  // namespace SkinnedMesh
namespace MeshInstances {
inline constexpr int VertexData = 0;
}  // namespace MeshInstances
namespace VertexData {
inline constexpr int FirstTextureMatrix = 0;  // one slot per stage, from here
}  // namespace VertexData
namespace Material {
inline constexpr int Diffuse = 0;
inline constexpr int Emissive = 1;
inline constexpr int Specular = 2;
inline constexpr int Power = 3;
}  // namespace Material
namespace Texture {
inline constexpr int BumpFactor = 1;
}  // namespace Texture
namespace MatrixOperator {
inline constexpr int Matrix = 0;
}  // namespace MatrixOperator
namespace Light {
inline constexpr int Diffuse = 1;
inline constexpr int Attenuation = 2;
inline constexpr int Range = 3;
inline constexpr int Falloff = 4;
inline constexpr int Theta = 5;
inline constexpr int Phi = 6;
inline constexpr int Type = 7;
inline constexpr int Specular = 8;
inline constexpr int Ambient = 9;
}  // namespace Light
namespace Camera {
inline constexpr int Projection = 10;
}  // namespace Camera
namespace Projection {
inline constexpr int NearZ = 0;
inline constexpr int FarZ = 1;
inline constexpr int Zoom = 2;
}  // namespace Projection
namespace VectorMotion {
inline constexpr int Position = 0;
inline constexpr int Rotation = 1;
inline constexpr int Size = 2;
}  // namespace VectorMotion
namespace Vector {
inline constexpr int FirstComponent = 0;  // x, y, z in consecutive slots
}  // namespace Vector
}  // namespace ChannelSlots

// Numbered properties of a material channel (MaterialChannel::SetProperty).
namespace MaterialProperties {
inline constexpr int Opacity = 10;
inline constexpr int TextureFactor = 11;
}  // namespace MaterialProperties

// The host's channel type record. 132 bytes; the plug-in fills the name, both GUIDs and the
// integers at offsets 120 and 128.
struct VEXMOOR_API ChannelType {
    char name[80];
    GUID guid;
    GUID secondGuid;
    uint8_t reserved0[8];
    int32_t kindFlag;   // offset 120
    int32_t reserved1;  // offset 124
    int32_t version;    // offset 128

    // Clears every byte, then sets both GUIDs to 11111111-1111-1111-1111-111111111111.
    ChannelType();
};
static_assert(sizeof(ChannelType) == 132);
static_assert(offsetof(ChannelType, guid) == 80);
static_assert(offsetof(ChannelType, secondGuid) == 96);
static_assert(offsetof(ChannelType, kindFlag) == 120);
static_assert(offsetof(ChannelType, version) == 128);

// Describes one declared child of a channel; 264 bytes.
struct VEXMOOR_API ChildCreation {
    ChannelType type;      // 0
    int32_t childIndex;    // 132, default -1
    uint8_t flag0;         // 136, default 0
    uint8_t flag1;         // 137, default 0
    char childName[102];   // 138, first character 0
    uint8_t reserved[16];  // 240, zero
    int32_t reservedInt0;  // 256, 0
    int32_t reservedInt1;  // 260, 1

    ChildCreation();
};
static_assert(sizeof(ChildCreation) == 264);
static_assert(offsetof(ChildCreation, childIndex) == 132);
static_assert(offsetof(ChildCreation, flag0) == 136);
static_assert(offsetof(ChildCreation, flag1) == 137);
static_assert(offsetof(ChildCreation, childName) == 138);
static_assert(offsetof(ChildCreation, reserved) == 240);
static_assert(offsetof(ChildCreation, reservedInt0) == 256);
static_assert(offsetof(ChildCreation, reservedInt1) == 260);

// Makes a channel call another channel of a pool by name instead of holding data of its own; 696 bytes.
struct VEXMOOR_API PublicCallInfo {
    char channelName[80];    // 0
    char poolName[80];       // 80
    uint8_t flag0;           // 160
    uint8_t reserved0[259];  // 161
    int32_t value0;          // 420
    uint8_t flag1;           // 424
    uint8_t reserved1[3];    // 425
    int32_t value1;          // 428
    ChildCreation child;     // 432

    // Every byte zero except the embedded ChildCreation, which holds its own defaults.
    PublicCallInfo();
};
static_assert(sizeof(PublicCallInfo) == 696);
static_assert(offsetof(PublicCallInfo, poolName) == 80);
static_assert(offsetof(PublicCallInfo, flag0) == 160);
static_assert(offsetof(PublicCallInfo, value0) == 420);
static_assert(offsetof(PublicCallInfo, flag1) == 424);
static_assert(offsetof(PublicCallInfo, value1) == 428);
static_assert(offsetof(PublicCallInfo, child) == 432);

// Element of the key arrays handed to SetTrackKeys; 44 bytes, no padding.
struct TrackKey {
    int32_t time;       // ticks, 1/6000 s
    float rotation[4];  // x, y, z, w
    float translation[3];
    float scale[3];
};
static_assert(sizeof(TrackKey) == 44);

// One placement handed to MeshInstances::AddInstance; 80 bytes.
struct InstanceTransform {
    float matrix[16];
    int32_t reserved;     // always 0
    float rowLengths[3];  // lengths of the first three rows over their first three elements
};
static_assert(sizeof(InstanceTransform) == 80);

class Orb_Channel;
class HostEngine;
class OrbFileSaver {};
class OrbFileLoader {};
class Orb_ChannelGroup {};
class ChildInfo {};
class ChannelFeedback {};

// Collects the files and channel types a plug-in declares it depends on.
class VEXMOOR_API Orb_List {
public:
    std::vector<std::string> files;
    std::vector<GUID> channelTypes;
};

class VEXMOOR_API PoolHandle {
public:
    PoolHandle(HostEngine* engine, int poolNumber);
    virtual ~PoolHandle();
    const char* GetPoolName() const;  // valid until the engine creates another pool
    int PoolNumber() const { return poolNumber_; }
    HostEngine* Engine() const { return engine_; }

private:
    HostEngine* engine_;
    int poolNumber_;
};

// Base class of every channel. The virtual operations keep the host's order.
class VEXMOOR_API Orb_Channel {
public:
    Orb_Channel();
    Orb_Channel(const Orb_Channel& other);
    Orb_Channel& operator=(const Orb_Channel& other);

    virtual ~Orb_Channel();
    virtual void CallChannel();
    virtual void OneTimeInitialize();
    virtual void DoEvent(int event, unsigned long data);
    virtual ChannelType GetChannelType();
    virtual bool SaveChannel(OrbFileSaver& saver);
    virtual bool LoadChannel(OrbFileLoader& loader, Orb_ChannelGroup* group);
    virtual void SetChannelInterfaceType(int type);
    virtual Orb_Channel* GetChannelFromChannel(Orb_Channel* channel, ChildInfo* info);
    virtual unsigned long GetTimeStamp();
    virtual void SetTimeStamp();
    virtual void DoDependencyInit(Orb_List* list);
    virtual void CheckIndexNrRemoval(int index);
    virtual Orb_Channel* GetInternalChild(int index);
    virtual void CheckPublicChannelInstanceRemoval(Orb_Channel* channel, int index);
    virtual void AddMetaData(const char* text);
    virtual void SetChannelGroup(Orb_ChannelGroup* group);
    virtual ChannelFeedback* GetFeedbackClass();

    void SetChannelName(const char* name);
    const std::string& GetChannelName() const { return name_; }

    // The child at slot index, element 0; null when nothing is linked there.
    Orb_Channel* GetChild(int index) const;
    Orb_Channel* GetChild(int element, int slot) const;
    // Links child (may be null, which unlinks) at (slot, element).
    bool SetChild(Orb_Channel* child, int element, int slot);
    const std::map<std::pair<int, int>, Orb_Channel*>& Children() const { return children_; }

    void SetChildCreationCount(int count);
    void SetChildCreateType(ChildCreation creation, int index);
    const std::vector<int>& ChildCreationCounts() const { return childCreationCounts_; }
    const std::map<int, ChildCreation>& ChildCreations() const { return childCreations_; }

    void AddDLLDepend(const char* fileName, Orb_List* list);
    void AddChannelGuidDepend(GUID guid, Orb_List* list);

    int GetInterfaceType() const { return interfaceType_; }
    HostEngine* GetHostEngine() const { return engine_; }

    // Set by the engine when the channel is placed in a pool.
    void AttachToEngine(HostEngine* engine, int id, GUID kind, const char* kindName);
    int GetChannelId() const { return id_; }
    const GUID& GetKindGuid() const { return kind_; }
    const std::string& GetKindName() const { return kindName_; }

    // What the channel holds, as a JSON text object ("{}" for a kind without state); used by the dump.
    virtual std::string StateJson() const;

protected:
    // Records "<Kind>#<id>.<operation>" in the engine's journal when it is on.
    void Journal(const char* operation) const;

private:
    std::string name_;
    std::map<std::pair<int, int>, Orb_Channel*> children_;  // (slot, element) -> child
    std::vector<int> childCreationCounts_;
    std::map<int, ChildCreation> childCreations_;
    int interfaceType_ = 0;
    HostEngine* engine_ = nullptr;
    int id_ = -1;
    GUID kind_{};
    std::string kindName_;
};

class VEXMOOR_API ValueChannel : public Orb_Channel {
public:
    void SetValue(float value);
    float GetValue() const { return value_; }
    std::string StateJson() const override;

private:
    float value_ = 0;
};

class VEXMOOR_API TextChannel : public Orb_Channel {
public:
    void SetText(const char* text);  // null clears the text
    const char* GetText() const { return hasText_ ? text_.c_str() : nullptr; }
    std::string StateJson() const override;

private:
    std::string text_;
    bool hasText_ = false;
};

class VEXMOOR_API MatrixChannel : public Orb_Channel {
public:
    void SetMatrix(D3DXMATRIX matrix);
    const D3DXMATRIX& GetMatrix() const { return matrix_; }
    std::string StateJson() const override;

private:
    D3DXMATRIX matrix_ = D3DXMATRIX::Identity();
};

class VEXMOOR_API VectorChannel : public Orb_Channel {
public:
    void SetVector(float x, float y, float z);
    const D3DXVECTOR3& GetVector() const { return vector_; }
    std::string StateJson() const override;

private:
    D3DXVECTOR3 vector_{};
};

class VEXMOOR_API MatrixOperatorChannel : public Orb_Channel {
public:
    void SetOperation(int operation);
    int GetOperation() const { return operation_; }
    std::string StateJson() const override;

private:
    int operation_ = 0;
};

struct HostVertex {
    D3DXVECTOR3 position{};
    D3DXVECTOR3 normal{};
    D3DXVECTOR2 texCoords[3]{};
};

class VEXMOOR_API VertexDataChannel : public Orb_Channel {
public:
    void SetPrimitiveType(int type);
    void SetVertexCount(int count);
    void SetPosition(float x, float y, float z, int vertex);  // out-of-range vertex numbers are ignored
    void SetNormal(float x, float y, float z, int vertex);
    void SetTexCoord(int set, float u, float v, int vertex);
    void SetIndexCount(int count);
    void SetIndex(int vertex, int position);
    void Commit();

    int GetPrimitiveType() const { return primitiveType_; }
    const large_buffers::Vector<HostVertex>& GetVertices() const { return vertices_; }
    const large_buffers::Vector<int>& GetIndices() const { return indices_; }
    bool IsCommitted() const { return committed_; }
    std::string StateJson() const override;

private:
    int primitiveType_ = 0;
    large_buffers::Vector<HostVertex> vertices_;
    large_buffers::Vector<int> indices_;
    bool committed_ = false;
};

struct HostBone {
    int parentIndex = -1;
    int index = 0;
    std::string name;
    D3DXMATRIX localMatrix = D3DXMATRIX::Identity();
    D3DXMATRIX offsetMatrix = D3DXMATRIX::Identity();
};

struct HostBlend {
    float weights[3] = {0, 0, 0};
    uint32_t indices = 0;
};

class VEXMOOR_API SkinnedMeshChannel : public Orb_Channel {
public:
    void SetPrimitiveType(int type);
    void SetVertexCount(int count);
    void AddBone(int parentIndex, int boneIndex, const char* name, D3DXMATRIX localMatrix);
    void SetBoneOffset(int boneIndex, D3DXMATRIX offset, const char* name);
    void EndBones();
    void SetBlend(float weight0, float weight1, float weight2, uint32_t indices, int vertex);
    void SetInfluenceCount(int count);
    void SetSkinMatrix(D3DXMATRIX matrix);
    void Build();

    int GetPrimitiveType() const { return primitiveType_; }
    const std::vector<HostBone>& GetBones() const { return bones_; }
    const std::vector<HostBlend>& GetBlends() const { return blends_; }
    int GetInfluenceCount() const { return influenceCount_; }
    const D3DXMATRIX& GetSkinMatrix() const { return skinMatrix_; }
    bool BonesEnded() const { return bonesEnded_; }
    bool IsBuilt() const { return built_; }
    std::string StateJson() const override;

private:
    int primitiveType_ = 0;
    std::vector<HostBone> bones_;
    std::vector<HostBlend> blends_;
    int influenceCount_ = 0;
    D3DXMATRIX skinMatrix_ = D3DXMATRIX::Identity();
    bool bonesEnded_ = false;
    bool built_ = false;
};

class VEXMOOR_API MeshInstancesChannel : public Orb_Channel {
public:
    void AddInstance(const InstanceTransform* instance, int flag);  // copies the record
    void Update();
    const std::vector<InstanceTransform>& GetInstances() const { return instances_; }
    int GetUpdateCount() const { return updates_; }
    std::string StateJson() const override;

private:
    std::vector<InstanceTransform> instances_;
    int updates_ = 0;
};

struct HostStageState {
    int texCoordIndex = 0;
    int colorArg1 = 0, colorArg2 = 0, colorOp = 0;
    int alphaArg1 = 0, alphaArg2 = 0, alphaOp = 0;
    bool texCoordIndexSet = false;
};

class VEXMOOR_API SurfaceChannel : public Orb_Channel {
public:
    void SetAlphaBlend(bool value);
    void SetSourceBlend(int value);
    void SetDestBlend(int value);
    void SetRenderFlag1(bool value);
    void SetRenderFlag2(bool value);
    void SetRenderFlag3(bool value);
    void SetRenderValue(int value);
    // Stages outside 0..7 are ignored.
    void SetTexCoordIndex(int value, int stage);
    void SetColorArg1(int value, int stage);
    void SetColorArg2(int value, int stage);
    void SetColorOp(int value, int stage);
    void SetAlphaArg1(int value, int stage);
    void SetAlphaArg2(int value, int stage);
    void SetAlphaOp(int value, int stage);

    bool GetAlphaBlend() const { return alphaBlend_; }
    int GetSourceBlend() const { return sourceBlend_; }
    int GetDestBlend() const { return destBlend_; }
    bool GetRenderFlag1() const { return renderFlag1_; }
    bool GetRenderFlag2() const { return renderFlag2_; }
    bool GetRenderFlag3() const { return renderFlag3_; }
    int GetRenderValue() const { return renderValue_; }
    const HostStageState& GetStage(int stage) const { return stages_[stage]; }
    std::string StateJson() const override;

private:
    bool alphaBlend_ = false;
    int sourceBlend_ = 0, destBlend_ = 0;
    bool renderFlag1_ = false, renderFlag2_ = false, renderFlag3_ = false;
    int renderValue_ = 0;
    HostStageState stages_[8];
};

class VEXMOOR_API MaterialChannel : public Orb_Channel {
public:
    void SetColors(float diffuseR, float diffuseG, float diffuseB, float emissiveR, float emissiveG, float emissiveB,
                   float specularR, float specularG, float specularB, float power);
    void SetProperty(int property, float value);
    const float* GetColors() const { return colors_; }  // ten floats in SetColors order
    const std::map<int, float>& GetProperties() const { return properties_; }
    std::string StateJson() const override;

private:
    float colors_[10] = {};
    std::map<int, float> properties_;
};

// What a texture holds of its image file once it was loaded (see HostEngine::KeepImages).
enum class HostImageHold {
    NotKept,     // the engine keeps no images, or no file was given
    Held,        // the file's bytes, as they are on disk
    Missing,     // no regular file under the path
    TooLarge,    // larger than kMaxHostImageBytes
    Unreadable,  // found, but reading it failed
};
inline constexpr size_t kMaxHostImageBytes = 256u * 1024 * 1024;

// Reads an image file as the host's texture loading does: the path, or its "/" spelling off Windows.
VEXMOOR_API HostImageHold ReadHostImageFile(const std::string& path, std::vector<unsigned char>& bytes);

class VEXMOOR_API TextureChannel : public Orb_Channel {
public:
    void SetTextureFlag(int flag);
    void LoadFromFile(const char* path);  // records the path and whether it could be opened
    void LoadAlphaFromFile(const char* path);
    void LoadFromMemory(const void* data, int size);  // records the size
    void SetBumpMode(int mode);
    void SetBumpIndex(int index);
    void MakeBumpMap();

    int GetTextureFlag() const { return textureFlag_; }
    const std::string& GetFile() const { return file_; }
    bool FileFound() const { return fileFound_; }
    const std::string& GetAlphaFile() const { return alphaFile_; }
    bool AlphaFileFound() const { return alphaFileFound_; }
    int GetMemorySize() const { return memorySize_; }
    int GetBumpMode() const { return bumpMode_; }
    int GetBumpIndex() const { return bumpIndex_; }
    bool IsBumpMap() const { return bumpMade_; }
    // The image the host loaded from the file (or was given in memory), when the engine keeps images.
    HostImageHold GetImageHold() const { return imageHold_; }
    const std::vector<unsigned char>& GetImageBytes() const { return image_; }
    // The same for the alpha image.
    HostImageHold GetAlphaImageHold() const { return alphaImageHold_; }
    const std::vector<unsigned char>& GetAlphaImageBytes() const { return alphaImage_; }
    // The link recorded by ChannelInternal::SetPublicCallInfo, when there is one.
    bool HasPublicCall() const { return hasPublicCall_; }
    const PublicCallInfo& GetPublicCall() const { return publicCall_; }
    void SetPublicCall(const PublicCallInfo& info);
    std::string StateJson() const override;

private:
    int textureFlag_ = 0;
    std::string file_;
    bool fileFound_ = false;
    std::string alphaFile_;
    bool alphaFileFound_ = false;
    int memorySize_ = 0;
    int bumpMode_ = 0;
    int bumpIndex_ = -1;
    bool bumpMade_ = false;
    bool hasPublicCall_ = false;
    PublicCallInfo publicCall_;
    HostImageHold imageHold_ = HostImageHold::NotKept;
    std::vector<unsigned char> image_;
    HostImageHold alphaImageHold_ = HostImageHold::NotKept;
    std::vector<unsigned char> alphaImage_;
};

struct HostTrack {
    std::string name;
    std::vector<TrackKey> keys;
    std::string keysName;
    int option = 0;
};

class VEXMOOR_API AnimationChannel : public Orb_Channel {
public:
    void SetTrackName(int track, const char* name);
    // Copies the keys: the caller keeps ownership of its array.
    void SetTrackKeys(const void* keys, int count, const char* name, int flag);
    void SetTrackOption(int option);  // applies to the last track given keys
    const std::map<int, HostTrack>& GetTracks() const { return tracks_; }
    std::string StateJson() const override;

private:
    std::map<int, HostTrack> tracks_;
    int lastTrack_ = -1;
    int lastNamedTrack_ = -1;  // SetTrackKeys names its track instead of numbering it
};

class VEXMOOR_API VectorMotionChannel : public Orb_Channel {};
class VEXMOOR_API ObjectChannel : public Orb_Channel {};

struct HostNode {
    std::string name;
    std::string parentName;
    bool hasParent = false;
    D3DXMATRIX matrix = D3DXMATRIX::Identity();
    D3DXMATRIX secondMatrix = D3DXMATRIX::Identity();
    std::vector<int> surfaces;
};

class VEXMOOR_API HierarchyObjectChannel : public Orb_Channel {
public:
    void AddNode(const char* name, const char* parentName, D3DXMATRIX matrix, D3DXMATRIX secondMatrix);
    void AttachSurface(const char* nodeName, int surface, int flag);
    const std::vector<HostNode>& GetNodes() const { return nodes_; }
    std::string StateJson() const override;

private:
    std::vector<HostNode> nodes_;
};

class VEXMOOR_API LightChannel : public Orb_Channel {};
class VEXMOOR_API CameraChannel : public Orb_Channel {};
class VEXMOOR_API ProjectionChannel : public Orb_Channel {};

// Records a by-name call from one channel to another.
class VEXMOOR_API ChannelInternal {
public:
    ChannelInternal();
    ~ChannelInternal();
    bool SetPublicCallInfo(Orb_Channel* channel, PublicCallInfo info);
};

using ChannelFactory = Orb_Channel* (*)();

class VEXMOOR_API HostEngine {
public:
    HostEngine();
    ~HostEngine();
    HostEngine(const HostEngine&) = delete;
    HostEngine& operator=(const HostEngine&) = delete;

    // Pools may share a name; they are told apart by creation order.
    int CreatePool(const char* name);
    // byIndex 0: the first pool with that name; byIndex 1: the index-th pool among those with that name.
    // Returns a handle owned by the caller, or null.
    PoolHandle* FindPool(const char* name, int byIndex, int index);

    // Registers a plug-in channel type; CreateChannel with its GUID then calls factory.
    void RegisterType(const ChannelType& type, ChannelFactory factory);

    // A new channel of the kind in the handle's pool, or null for an unknown kind or a null handle.
    Orb_Channel* CreateChannel(GUID type, PoolHandle* pool, int flag);

    // Tests can make CreateChannel fail for one kind, or after a number of successful creations.
    void FailCreation(GUID type, bool fail);
    void FailCreationAfter(int count);  // -1: never

    int PoolCount() const;
    const std::string& PoolName(int pool) const;
    // Channels of a pool in creation order.
    const std::vector<Orb_Channel*>& PoolChannels(int pool) const;
    int FindPoolNumber(const char* name) const;  // first pool with that name, or -1
    // The flag passed to CreateChannel for a channel.
    int CreationFlag(const Orb_Channel* channel) const;

    // Textures read their image file when they are given its path, as the host loads an image it will show,
    // so that the image stays at hand when the file goes (a document's unpacked archive). Off by default:
    // what the plug-in itself holds is then all an import holds.
    void KeepImages(bool on) { keepImages_ = on; }
    bool KeepsImages() const { return keepImages_; }

    void EnableJournal(bool on);
    bool JournalEnabled() const { return journalOn_; }
    void AddJournal(std::string entry);
    const std::vector<std::string>& GetJournal() const { return journal_; }
    void ClearJournal() { journal_.clear(); }

private:
    struct Pool {
        std::string name;
        std::vector<Orb_Channel*> channels;
    };
    struct Registration {
        ChannelType type;
        ChannelFactory factory;
    };
    std::vector<Pool> pools_;
    std::vector<std::unique_ptr<Orb_Channel>> owned_;
    std::map<const Orb_Channel*, int> flags_;
    std::vector<std::pair<GUID, Registration>> registry_;
    std::vector<GUID> failing_;
    int failAfter_ = -1;
    int nextId_ = 0;
    bool journalOn_ = false;
    bool keepImages_ = false;
    std::vector<std::string> journal_;
};

// Readable tree and stable JSON of a pool: every channel in creation order with its kind, name,
// children (slot, element, child id) and state.
VEXMOOR_API std::string DumpPoolTree(const HostEngine& engine, int pool);
VEXMOOR_API std::string DumpPoolJson(const HostEngine& engine, int pool);
