#pragma once
// Internal to the COLLADA library: the loading stages of the document core (asset, images,
// effects, materials, geometries, scene graph) and the small text helpers they share.

#include <string>
#include <string_view>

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
// library_nodes and every visual scene, their instances resolved, and the instanced scene's root.
void LoadSceneGraph(LoadContext& context);

}  // namespace fcd
