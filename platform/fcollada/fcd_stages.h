#pragma once
// Internal to the COLLADA library: the stages that build a document from its parsed text, in the order
// BuildDocument runs them, and the small helpers they share.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fcollada/fcd_load_context.h"

namespace fcd {

// The longest chain of node instances (walks over the scene graph follow them; node trees
// themselves may nest to any depth), and the deepest nesting followed in extra data.
constexpr int kMaxNodeInstanceChain = 256;
constexpr int kMaxExtraDepth = 64;

std::string_view Trim(std::string_view text);
// The name an <input> gives a semantic ("TEXCOORD"), for reports.
const char* SemanticName(FUDaeGeometryInput::Semantic semantic);
// The entity's id, and its name (the name attribute, else the id).
void ReadIdAndName(pugi::xml_node element, FCDEntity& entity);
// The id a same-document URI names ("#id" -> "id"); empty for other documents' URIs.
std::string_view LocalId(std::string_view uri);
// The image path as a Windows-style absolute file name (decoded, resolved against the folder).
std::string ResolveImagePath(std::string_view uri, const std::string& documentFolder);
// The file another document's URI names ("lib.dae", "file:///x/lib.dae", without the fragment),
// decoded, resolved against the folder, in this system's separators; false for a scheme other than
// file: (such documents are not followed).
bool ResolveDocumentPath(std::string_view uri, const std::string& documentFolder, std::string& path);
// The image behind an id: from the image library, or loaded from an <image> met elsewhere.
FCDImage* FindOrLoadImage(LoadContext& context, std::string_view id);

// Every element with an id (LoadContext::ids, repeatedIds, textsReadOnce), the first repeated id
// reported; also the large float arrays in text order when the second thread reads them (`arrays` not
// null). Before every stage below.
void IndexIds(LoadContext& context, std::vector<ArrayPrefetch::Span>* arrays);

void LoadAsset(LoadContext& context);
// The asset in force inside `element`: its own <asset> over the enclosing one (null: the document's).
const FCDAsset* EnclosedAsset(LoadContext& context, pugi::xml_node element, const FCDAsset* enclosing);
// The same for an element, from the assets of every element around it up to <COLLADA>.
const FCDAsset* AssetAround(LoadContext& context, pugi::xml_node element);
// Geometries, controllers, lights and cameras learn the asset in force where they are written.
void AssignEntityAssets(LoadContext& context);
void LoadImageLibrary(LoadContext& context);
void LoadEffectLibrary(LoadContext& context);
void LoadMaterialLibrary(LoadContext& context);
// After both: <transparency> read as the exporter wrote it (COLLADA 1.4.0, MeshLab, early SketchUp).
void ReadTransparencyAsWritten(LoadContext& context);
void LoadGeometryLibrary(LoadContext& context);
// Controllers, lights and cameras come after the geometries and before the scene.
void LoadControllerLibrary(LoadContext& context);
void LoadLightLibrary(LoadContext& context);
void LoadCameraLibrary(LoadContext& context);
// library_nodes and every visual scene, their instances resolved, and the instanced scene's root.
void LoadSceneGraph(LoadContext& context);
// Animations, then the scene's dependencies (joints, targets), once the scene graph is built.
void LoadAnimationLibrary(LoadContext& context);
// Morph bases, skin sources, joints and targets, once the scene and the animations are read; the morphs'
// shapes at rest first, since skins show them.
void ResolveSceneDependencies(LoadContext& context);

// Fills the curve's extraTimes: a hold sample in the last time unit before each STEP change, and
// samples along BEZIER and HERMITE segments until straight lines between neighbouring samples stay
// within a thousandth of the curve's range. Each curve evaluation spends one unit of `budget`;
// false when the budget ran out (the curve keeps what was found so far).
bool AddAuthoredSampleTimes(FCDAnimationCurve& curve, size_t& budget);

// <morph>: its method, targets and weights (its base is resolved with the other controllers').
std::unique_ptr<FCDMorphController> ReadMorph(const LoadContext& context, pugi::xml_node element);
// What a channel target names among the morphs' weights: "<id>(<i>)" one weight, "<id>" all of them, the
// id being the MORPH_WEIGHT source's or its array's.
struct MorphWeightsTarget {
    FCDMorphController* morph = nullptr;  // null: no morph's weights
    bool addressed = false;               // false: the morph's weights, but an index it does not have
    size_t first = 0;
    size_t count = 0;
};
MorphWeightsTarget FindMorphWeights(const LoadContext& context, std::string_view target);
// Every morph's shape at rest, and every skin over a morph given that shape.
void BuildMorphShapes(LoadContext& context);

}  // namespace fcd
