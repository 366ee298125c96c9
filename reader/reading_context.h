#pragma once
// What the reader's passes read with and write to (reader/collada_scene_reader.h holds one): the loaded
// document, the settings that frame it, and the parts every pass shares - the work budget, the reports,
// the images found, the placements of library trees. The passes and the extraction steps they share are
// free functions of it; a pass's own state (the objects pass's names, a walk's stack) lives in the pass.
// For reader sources and the reader's tests.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/d3dx/d3dx9math.h"
#include "reader/axis_frame.h"
#include "reader/scene_records.h"
#include "util/file_search.h"

class FCDocument;
class FCDEntity;
class FCDSceneNode;
class FCDEntityInstance;
class FCDMaterialInstance;
class FCDTexture;
class FCDImage;
class FCDControllerInstance;
class FCDSkinController;
struct FMMatrix44;

// How a pass over the document ended.
enum class CollectStatus {
    Collected,
    // The visual scene's root node is a joint: a skeleton, not a scene.
    RootIsJoint,
    // The document asks for more objects, keys or bones than the import's work budget allows.
    PastWorkBudget,
};
// One sentence per status, for messages.
const char* Describe(CollectStatus status);

// Bound on what one import may produce from a document: vertices and triangles of objects, sampled
// keys and bones together, at most a fixed allowance plus one item per byte of the file. Legitimate
// files stay well inside it (every item comes from text of its own); one that would go past it -
// a curve shared by thousands of nodes, turns that ask for thousands of extra samples, instances of
// a large mesh - fails the pass instead of growing without end.
inline constexpr size_t kWorkAllowance = size_t{1} << 16;
inline constexpr size_t kWorkPerDocumentByte = 1;
static_assert(kWorkAllowance == 65536 && kWorkPerDocumentByte == 1, "Describe(CollectStatus) names the budget");

// The work left for the loaded document, shared by all its passes.
class WorkBudget {
public:
    // A new document of `documentBytes` bytes.
    void Restart(size_t documentBytes) {
        left_ = kWorkAllowance + documentBytes * kWorkPerDocumentByte;
        exceeded_ = false;
    }
    // Takes `items`; false (and the budget marked exceeded) when it does not hold that many.
    bool Charge(size_t items) {
        if (exceeded_ || items > left_) {
            left_ = 0;
            exceeded_ = true;
            return false;
        }
        left_ -= items;
        return true;
    }
    bool Exceeded() const { return exceeded_; }

private:
    size_t left_ = kWorkAllowance;
    bool exceeded_ = false;
};

// What the import says about the loaded document, through the COLLADA library's reports, each line
// naming the document.
class ImportReports {
public:
    void Restart(const char* documentPath) {
        documentPath_ = documentPath != nullptr ? documentPath : "";
        reportedKinds_.clear();
    }
    void Say(const std::string& message) const;
    // What the import leaves out of the document or reads other than it is written, once per kind of
    // thing and document: a user learns what is missing without a line per vertex.
    void Once(const std::string& kind, const std::string& message);

private:
    std::string documentPath_;
    std::set<std::string> reportedKinds_;
};

// Where each image's file is (FileSearch: its path, else its name near the document), found once per
// image and import.
class ImageLocator {
public:
    void Restart() {
        search_ = FileSearch();
        located_.clear();
    }
    // Says so where the file is not at its path, and names it with the places searched where it is
    // nowhere; the path as written then.
    std::string Locate(const FCDImage* image, ImportReports& reports);

private:
    FileSearch search_;
    std::map<const FCDImage*, std::string> located_;
};

// The nodes whose instances place each instanced node, in document order, made when first asked for;
// and each library tree's placement once found (InstancingWorld). Per document.
struct TreePlacements {
    std::map<const FCDSceneNode*, std::vector<const FCDSceneNode*>> placedBy;
    bool placedByMade = false;
    std::map<const FCDSceneNode*, std::pair<bool, D3DXMATRIX>> trees;

    void Clear() {
        placedBy.clear();
        placedByMade = false;
        trees.clear();
    }
};

// What the plug-in sets before a load.
struct ImportSettings {
    int32_t importType = 0;
    float scaleFactor = 1.0f;
    UpAxis up = UpAxis::Y;
    ImportPaths paths;

    // The frame of everything written without an asset of its own.
    AxisFrame DocumentFrame() const { return AxisFrame{scaleFactor, up, 1.0f}; }
};

struct ReadingContext {
    FCDocument* document = nullptr;  // null before a load and after the document is released
    ImportSettings settings;
    WorkBudget budget;
    ImportReports reports;
    ImageLocator images;
    TreePlacements placements;
};

// Frames: the frame of the asset in force where the entity is written, the document's where none is;
// the node's local and world transforms in host conventions, each node's in its own frame.
AxisFrame FrameOf(const ReadingContext& context, const FCDEntity* entity);
D3DXMATRIX ConvertedLocal(const ReadingContext& context, const FCDSceneNode* node);
D3DXMATRIX ConvertedWorld(const ReadingContext& context, const FCDSceneNode* node);
std::string AuthoringTool(const FCDocument* document);

// The passes (the objects pass in objects_pass.cpp, lights and cameras in light_camera_extraction.cpp).
// Each starts its output afresh; a pass that stops early (the work budget spent) leaves it partial.
CollectStatus ObjectsPass(ReadingContext& context, std::vector<ImportedObject>& objects);
void LightsPass(ReadingContext& context, std::vector<ImportedLight>& lights);
void CamerasPass(ReadingContext& context, std::vector<ImportedCamera>& cameras);

// One light or camera from the node's first instance; false where that is not one.
bool ExtractLight(ReadingContext& context, const FCDSceneNode* node, ImportedLight& light);
bool ExtractCamera(ReadingContext& context, const FCDSceneNode* node, ImportedCamera& camera);

// Animation sampling: the node's sampled local matrices as key frames.
bool SampleAnimation(ReadingContext& context, const FCDSceneNode* node, std::vector<KeyFrame>& keys);

// Materials.
bool ExtractMaterial(ReadingContext& context, const FCDMaterialInstance* instance, MaterialSubset& subset,
                     const std::string& symbol);

// Skins. `holderWorld` is where the layout places the object of the node that holds the instance (host
// conventions): the host hangs the skeleton below that placement, which COLLADA's skinning does not apply.
bool ExtractSkin(ReadingContext& context, const FCDControllerInstance* instance, ImportedObject& object,
                 int32_t& boneOffset, const D3DXMATRIX& holderWorld);
// Where the visual scene places the tree the node belongs to, in host conventions: the world of the
// node instance that puts it there (the first that stands in the scene, where several do) when the
// tree is kept in a library; false (and `world` untouched) for the scene's own tree and for trees no
// node instance places.
bool InstancingWorld(ReadingContext& context, const FCDSceneNode* node, D3DXMATRIX& world);

// A geometry or controller instance read into its node's object, its positions and normals in the
// geometry's own unit and up axis.
void ReadInstanceGeometry(ReadingContext& context, const FCDEntityInstance* instance, ImportedObject& object,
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
