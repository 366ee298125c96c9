#pragma once
// Internal to the COLLADA library: the loading stages of the document core (asset, images,
// effects, materials, geometries, scene graph) and the small text helpers they share.

#include <string>
#include <string_view>

#include "platform/fcollada/fcd_load_context.h"

namespace fcd {

// Deepest element nesting followed in node trees and extra data, and the longest chain of node
// instances; keeps every recursive walk over the document (ours and our callers') bounded.
constexpr int kMaxNodeDepth = 256;
constexpr int kMaxExtraDepth = 64;

std::string_view Trim(std::string_view text);
// The entity's id, and its name (the name attribute, else the id).
void ReadIdAndName(pugi::xml_node element, FCDEntity& entity);
// The id a same-document URI names ("#id" -> "id"); empty for other documents' URIs.
std::string_view LocalId(std::string_view uri);
// The image path as a Windows-style absolute file name (decoded, resolved against the folder).
std::string ResolveImagePath(std::string_view uri, const std::string& documentFolder);
// The image behind an id: from the image library, or loaded from an <image> met elsewhere.
FCDImage* FindOrLoadImage(LoadContext& context, std::string_view id);

void LoadAsset(LoadContext& context);
void LoadImageLibrary(LoadContext& context);
void LoadEffectLibrary(LoadContext& context);
void LoadMaterialLibrary(LoadContext& context);
void LoadGeometryLibrary(LoadContext& context);
// library_nodes and every visual scene, their instances resolved, and the instanced scene's root.
void LoadSceneGraph(LoadContext& context);

}  // namespace fcd
