#pragma once
// Turns scene records into host channels inside one named pool.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3dx/d3dx9math.h"
#include "platform/host/vexmoor.h"
#include "reader/scene_records.h"

// How welding finds a corner's vertex: by hashing every corner, the plain definition, or once per
// distinct input vertex of each subset, which comes out the same when corners share vertices.
enum class WeldMethod { EveryCorner, DistinctVertices };

// One material subset's share of a welded object: triangles [firstTriangle, firstTriangle + triangleCount),
// whose corners lie in vertices [firstVertex, firstVertex + vertexCount). A subset that no triangle uses
// has no triangles and no vertices.
struct SubsetRun {
    size_t firstTriangle = 0;
    size_t triangleCount = 0;
    size_t firstVertex = 0;
    size_t vertexCount = 0;
};

// What welding made of one object: a run per entry of its materialSubsets, the runs following one another
// in subset order, and whether a weight per vertex was carried (which makes its surfaces skinned meshes).
struct WeldedLayout {
    std::vector<SubsetRun> runs;
    bool skinned = false;
};

class HostSceneBuilder {
public:
    HostSceneBuilder() = default;
    HostSceneBuilder(const HostSceneBuilder&) = delete;
    HostSceneBuilder& operator=(const HostSceneBuilder&) = delete;

    bool Bind(HostEngine* engine, const char* poolName, int poolIndex, int importType);
    void SetWeldMethod(WeldMethod method) { weldMethod_ = method; }

    // Entry points of the three passes; false means the record is not listed on the output.
    bool BuildObject(ImportedObject& object);
    bool BuildLight(const ImportedLight& light);
    bool BuildCamera(const ImportedCamera& camera);

    // Object assembly, from welded objects and the layouts welding gave (one per node of the tree, in the
    // order of WeldVertices).
    Orb_Channel* BuildPlainObject(std::string name, ImportedObject& object, const WeldedLayout& layout);
    Orb_Channel* BuildHierarchyNode(std::string name, Orb_Channel* hierarchy, Orb_Channel* animation,
                                    ImportedObject& object, const ImportedObject* parent,
                                    const std::vector<WeldedLayout>& layouts, int& trackCounter, int& surfaceCounter);
    // One node of the tree: its matrix, track and surfaces (not its children).
    void AddHierarchyNode(HierarchyObjectChannel* tree, Orb_Channel* animation, ImportedObject& object,
                          const ImportedObject* parent, const WeldedLayout& layout, int& trackCounter,
                          int& surfaceCounter);

    // Surfaces and meshes of one subset's run; a run that does not fit the object's lists builds nothing,
    // and a triangle of another subset or with a corner outside the run is left out.
    // verticesHeld, when given, is called once the host holds the run's vertices (and the object's copy may
    // go), before the index list is made.
    Orb_Channel* BuildSurface(std::string name, const ImportedObject& object, int subset, SubsetRun run, bool skinned,
                              const std::function<void()>& verticesHeld = nullptr);
    Orb_Channel* BuildVertexData(std::string name, const ImportedObject& object, int subset, SubsetRun run,
                                 const std::function<void()>& verticesHeld = nullptr);
    Orb_Channel* BuildSkinnedMesh(std::string name, const ImportedObject& object, int subset, SubsetRun run,
                                  const std::function<void()>& verticesHeld = nullptr);
    Orb_Channel* BuildMeshInstances(std::string name, const ImportedObject& object);

    // Materials and textures.
    Orb_Channel* BuildMaterial(std::string name, const MaterialSubset& subset);
    Orb_Channel* BuildTexture(std::string name, std::string file, std::string alphaFile, int32_t isBumpMap,
                              float bumpFactor);
    Orb_Channel* BuildTextureMatrix(std::string name, D3DXMATRIX matrix);

    // Lights and cameras.
    Orb_Channel* BuildLightChannel(std::string name, const ImportedLight& light);
    Orb_Channel* BuildCameraChannel(std::string name, const ImportedCamera& camera);
    Orb_Channel* CreateProjectionChannel(std::string name, float zoom, float nearZ, float farZ);
    // Links the motion of a light or camera in the motion slot of owner ("Matrix set" when there are key frames,
    // else "Value Motion") and, for a still one with a target, the "Target" motion and its marker object.
    Orb_Channel* AttachMotionAndTarget(Orb_Channel* owner, const std::string& ownerName, const D3DXMATRIX& matrix,
                                       const std::vector<KeyFrame>& keyFrames, bool hasTarget,
                                       const D3DXVECTOR3& targetPosition);

    // Factories.
    Orb_Channel* CreateValueChannel(std::string name, float value);
    Orb_Channel* CreateMatrixChannel(std::string name, const D3DXMATRIX& matrix);
    Orb_Channel* CreateKeyFrameAnimation(std::string name, const std::vector<KeyFrame>& keyFrames,
                                         const D3DXQUATERNION& correction);
    Orb_Channel* CreateVectorMotion(std::string name, const D3DXVECTOR3& position, const D3DXQUATERNION& rotation,
                                    const D3DXVECTOR3& size);
    Orb_Channel* CreateVectorChannel(std::string name, float x, float y, float z);
    Orb_Channel* CreateColorChannel(std::string name, float r, float g, float b, float a);

    HostEngine* Engine() const { return engine_; }
    PoolHandle* Pool() const { return pool_.get(); }
    const std::vector<std::string>& TextureKeys() const { return textureKeys_; }
    int ImportTypeValue() const { return importType_; }

private:
    HostEngine* engine_ = nullptr;
    std::unique_ptr<PoolHandle> pool_;
    std::vector<std::string> textureKeys_;
    int importType_ = 0;
    WeldMethod weldMethod_ = WeldMethod::DistinctVertices;
};

// Heading, attitude and bank of a quaternion as the host's "Rotation Vector" (radians).
D3DXVECTOR3 RotationVectorFromQuaternion(D3DXQUATERNION q);

bool HasSkin(const ImportedObject& object);
// Welds one object, not its children: corners of one subset whose bytes are equal (weights included when
// the object has a weight for every vertex) become one vertex, vertices no usable triangle uses go, and
// triangles whose subset or corners do not exist are dropped. Triangles and vertices come out subset by
// subset, each subset's in their former order; the layout says where each subset's run lies.
WeldedLayout WeldObject(ImportedObject& object, WeldMethod method = WeldMethod::DistinctVertices);
// WeldObject for the object and each of its descendants; their layouts depth first, each node before its
// children, children in order.
std::vector<WeldedLayout> WeldVertices(ImportedObject& object, WeldMethod method = WeldMethod::DistinctVertices);
// True when the object or any of its descendants has key frames.
bool HasKeyFramesInTree(const ImportedObject& object);
// The host's 44-byte track key holding the same time, rotation, translation and scale.
TrackKey TrackKeyFromKeyFrame(const KeyFrame& keyFrame);

// A new channel of the given kind in the builder's pool, seen as its host class; null when the builder
// is not bound or the host refuses the channel.
template <class Kind>
Kind* CreateTypedChannel(const HostSceneBuilder& builder, const GUID& type, int flag) {
    if (builder.Engine() == nullptr || builder.Pool() == nullptr) return nullptr;
    return dynamic_cast<Kind*>(builder.Engine()->CreateChannel(type, builder.Pool(), flag));
}

// The built-in 256 x 256 JPEG loaded for stages whose file begins with kBuiltInImageMarker.
extern const unsigned char kBuiltInLightMap[];
extern const int kBuiltInLightMapSize;
