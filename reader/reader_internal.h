#pragma once
// Behind the reader's surface (reader/collada_scene_reader.h): the document, its frames and the work
// budget, the passes and the extraction steps they share. For reader sources and the reader's tests.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/d3dx/d3dx9math.h"
#include "reader/collada_scene_reader.h"
#include "reader/node_instance_guard.h"
#include "reader/scene_records.h"
#include "util/file_search.h"

class FCDocument;
class FCDUnpackedFiles;
class FCDEntity;
class FCDSceneNode;
class FCDEntityInstance;
class FCDMaterialInstance;
class FCDTexture;
class FCDImage;
class FCDControllerInstance;
class FCDSkinController;
struct FMMatrix44;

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

// Bound on what one import may produce from a document: vertices and triangles of objects, sampled
// keys and bones together, at most a fixed allowance plus one item per byte of the file. Legitimate
// files stay well inside it (every item comes from text of its own); one that would go past it -
// a curve shared by thousands of nodes, turns that ask for thousands of extra samples, instances of
// a large mesh - fails the pass instead of growing without end.
inline constexpr size_t kWorkAllowance = size_t{1} << 16;
inline constexpr size_t kWorkPerDocumentByte = 1;
static_assert(kWorkAllowance == 65536 && kWorkPerDocumentByte == 1, "Describe(CollectStatus) names the budget");

// What ColladaSceneReader forwards to: the same calls, and besides them the steps of each pass.

class SceneReaderCore {
public:
    SceneReaderCore();   // initialises the COLLADA library
    ~SceneReaderCore();  // releases the document and shuts the library down
    SceneReaderCore(const SceneReaderCore&) = delete;
    SceneReaderCore& operator=(const SceneReaderCore&) = delete;

    // The calls ColladaSceneReader forwards (described there).
    bool Load(const char* path);
    void ReleaseDocument();
    bool UnitScale(float& scale) const;
    bool DocumentUpAxis(D3DXVECTOR3& upAxis) const;

    void SetImportType(int32_t type);
    void SetPaths(const ImportPaths& paths) { paths_ = paths; }
    const ImportPaths& Paths() const { return paths_; }
    void SetScaleFactor(float scale);
    void SetUpAxis(float x, float y, float z);

    // In the document's frame.
    D3DXMATRIX ConvertMatrix(const D3DXMATRIX& colladaMatrix) const;
    D3DXMATRIX ConvertMatrix(const D3DXMATRIX& colladaMatrix, const AxisFrame& frame) const;
    // Positions and normals in the frame of the geometry being read (the document's otherwise).
    D3DXVECTOR3 ConvertVector(const D3DXVECTOR3& v) const {
        return ConvertVector(v, readingGeometry_ ? geometryFrame_ : DocumentFrame());
    }
    D3DXVECTOR3 ConvertVector(const D3DXVECTOR3& v, const AxisFrame& frame) const {
        const float s = frame.scale;
        switch (frame.up) {
            case UpAxis::Z: return D3DXVECTOR3{s * v.x, s * v.z, s * v.y};
            case UpAxis::X: return D3DXVECTOR3{-s * v.y, s * v.x, -s * v.z};
            case UpAxis::Y: break;
        }
        return D3DXVECTOR3{s * v.x, s * v.y, -s * v.z};
    }

    AxisFrame DocumentFrame() const { return AxisFrame{scaleFactor_, upAxis_, 1.0f}; }
    // The frame of the asset in force where the entity is written, the document's where none is.
    AxisFrame FrameOf(const FCDEntity* entity) const;
    // The node's local and world transforms in host conventions, each node's in its own frame.
    D3DXMATRIX ConvertedLocal(const FCDSceneNode* node) const;
    D3DXMATRIX ConvertedWorld(const FCDSceneNode* node) const;

    // Objects pass (scene traversal).
    CollectStatus CollectObjects(std::vector<ImportedObject>& objects);
    // Lights and cameras passes.
    CollectStatus CollectLights(std::vector<ImportedLight>& lights);
    CollectStatus CollectCameras(std::vector<ImportedCamera>& cameras);
    void ReportFailure(CollectStatus status) const;
    bool ExtractLight(const FCDSceneNode* node, ImportedLight& light);
    bool ExtractCamera(const FCDSceneNode* node, ImportedCamera& camera);

    // Animation sampling: the node's sampled local matrices as key frames.
    bool SampleAnimation(const FCDSceneNode* node, std::vector<KeyFrame>& keys);

    // Materials.
    bool ExtractMaterial(const FCDMaterialInstance* instance, MaterialSubset& subset, const std::string& symbol);
    // Where the image's file is (FileSearch: its path, else its name near the document), once per image
    // and import, saying so where it is not at its path and naming it with the places searched where it
    // is nowhere; the path as written then.
    std::string LocateImage(const FCDImage* image);
    std::string AuthoringTool() const;

    // Skins. `holderWorld` is where the layout places the object of the node that holds the instance (host
    // conventions): the host hangs the skeleton below that placement, which COLLADA's skinning does not apply.
    bool ExtractSkin(const FCDControllerInstance* instance, ImportedObject& object, int32_t& boneOffset,
                     const D3DXMATRIX& holderWorld);
    // Where the visual scene places the tree the node belongs to, in host conventions: the world of the
    // node instance that puts it there (the first that stands in the scene, where several do) when the
    // tree is kept in a library; false (and `world` untouched) for the scene's own tree and for trees no
    // node instance places.
    bool InstancingWorld(const FCDSceneNode* node, D3DXMATRIX& world);

    // Says what the import leaves out of the document or reads other than it is written, through the
    // COLLADA library's reports, once per kind of thing and document: a user learns what is missing
    // without a line per vertex.
    void ReportOnce(const std::string& kind, const std::string& message);

    FCDocument* Document() const { return document_.get(); }
    // Takes `items` from the import's work budget; false (and the budget marked exceeded) when it
    // does not hold that many.
    bool ChargeWork(size_t items);
    bool WorkExceeded() const { return workExceeded_; }
    int32_t GetImportType() const { return importType_; }
    float GetScaleFactor() const { return scaleFactor_; }
    UpAxis GetUpAxis() const { return upAxis_; }

private:
    bool NameGiven(uint32_t hash, const std::string& name) const;
    struct NodeVisit;
    bool VisitNode(const FCDSceneNode* node, std::vector<ImportedObject>& objects, ImportedObject* parentObject,
                   const D3DXMATRIX* parentMatrix);
    // The walk's state left as a finished walk leaves it, when the pass fails midway.
    void AbandonVisits(const std::vector<NodeVisit>& pending);
    // A node's name and local matrix, before its instances are read.
    void BeginVisit(NodeVisit& visit);
    // Reads the node's remaining instances; true when one was a node instance, now on top of `pending`.
    bool ReadInstances(NodeVisit& visit, std::vector<NodeVisit>& pending);
    // Puts the node instance's target on `pending` unless the walk guard refuses it.
    bool FollowNodeInstance(const NodeVisit& visit, const FCDEntityInstance* instance, std::vector<NodeVisit>& pending);
    // A mesh or skin instance read into the node's object; in the merged layout a skin keeps its bind shape.
    void ReadMeshInstance(NodeVisit& visit, const FCDEntityInstance* instance);
    // After its instances: the node's object kept by the import type, then its next child queued
    // (or the node taken off the stack).
    void EndVisit(NodeVisit& visit, std::vector<ImportedObject>& objects, std::vector<NodeVisit>& pending);
    void KeepObject(NodeVisit& visit, std::vector<ImportedObject>& objects);
    void ReadGeometryOf(const FCDEntityInstance* instance, ImportedObject& object, bool mirrored,
                        const D3DXMATRIX& holderWorld);

    std::unique_ptr<FCDocument> document_;
    std::string documentPath_;
    std::set<std::string> reportedKinds_;
    FileSearch imageSearch_;
    std::map<const FCDImage*, std::string> locatedImages_;
    std::shared_ptr<const FCDUnpackedFiles> unpackedFiles_;
    int32_t importType_ = 0;
    float scaleFactor_ = 1.0f;
    UpAxis upAxis_ = UpAxis::Y;
    AxisFrame geometryFrame_{};  // ConvertVector's frame while a geometry is read
    bool readingGeometry_ = false;
    // Names given in the current objects pass, bucketed by their hash: distinct names often share one.
    std::map<uint32_t, std::vector<std::string>> nameRegistry_;
    ImportPaths paths_;
    // Objects pass: the renaming suffix source (restarted every pass, so names repeat between
    // imports) and the bounds on the node instances it follows.
    uint32_t nameRandomState_ = 1;
    NodeInstanceGuard instanceGuard_;
    // Where counted suffixes continue once random ones keep colliding (past the 0..32767 range).
    uint32_t nameCounter_ = 32768;
    // The nodes whose instances place each instanced node, in document order, made when first asked for;
    // and each library tree's placement once found (InstancingWorld).
    std::map<const FCDSceneNode*, std::vector<const FCDSceneNode*>> placedBy_;
    bool placedByMade_ = false;
    std::map<const FCDSceneNode*, std::pair<bool, D3DXMATRIX>> treePlacements_;
    // Work left for this document (see kWorkAllowance).
    size_t workLeft_ = kWorkAllowance;
    bool workExceeded_ = false;
};

// Free functions of the mesh, material and skin extraction.
void ReadInstanceGeometry(SceneReaderCore& reader, const FCDEntityInstance* instance, ImportedObject& object,
                          bool mirrored, const D3DXMATRIX& holderWorld);
// Vertices begin .. end (clamped to the object's) only; the object's children are left alone.
void TransformVertices(ImportedObject& object, size_t begin, size_t end, const D3DXMATRIX& matrix);
void TransformObject(ImportedObject& object, const D3DXMATRIX& matrix);
// Vertices begin .. end (clamped) where their skin puts them at rest, COLLADA's sum of weight x joint world
// x inverse bind x bind shape x vertex: each bone's world is its chain of local matrices followed by
// `placement`, the holder's placement that the skeleton's tops undo. A vertex no joint moves stays at
// bind shape x vertex.
void PoseSkinnedVertices(ImportedObject& object, size_t begin, size_t end, const D3DXMATRIX& placement);
void MergeObject(ImportedObject& target, const ImportedObject& source);
// A vertex's weight stays beside it: vertices before it that have none (of unskinned instances or
// groups, or of objects merged before) get empty ones, and the weight goes at the vertex's own index.
inline void PlaceWeight(large_buffers::Vector<SkinWeight>& weights, size_t vertex, const SkinWeight& weight) {
    weights.resize(vertex);
    weights.push_back(weight);
}
// What groups wear that the document gives no readable material: no binding names their symbol, or
// the binding's material, effect or common profile is missing. Mid grey, opaque and untextured, and
// named so that a user sees it is not one of the file's materials.
inline constexpr const char* kDefaultMaterialName = "DefaultMaterial";
void DefaultMaterial(MaterialSubset& subset);
float TextureAmount(const FCDTexture* texture);
D3DXMATRIX TextureMatrixOf(const FCDTexture* texture);
int32_t TexCoordIndexOf(const FCDMaterialInstance* instance, const FCDTexture* texture);
// The COLLADA library's matrix as a D3DX matrix (same layout: row vectors, translation in row 4).
D3DXMATRIX MatrixFromCollada(const FMMatrix44& matrix);
// The skin a controller instance deforms, also under a morph; null for geometry instances, morphs
// without a skin and controllers that do not resolve.
FCDSkinController* SkinOf(const FCDEntityInstance* instance);
bool SkinWeightOf(const FCDSkinController* skin, uint32_t vertexIndex, int32_t boneOffset, SkinWeight& weight);
// Appends the source's bones after the target's (parents shifted alike) and returns the index of the
// first one appended. The target's bind shape serves the whole list: where the source's differs, it is
// folded into the appended bones' inverse bind matrices.
int32_t AppendBones(ImportedObject& target, const ImportedObject& source);
