#pragma once
// Internal to the COLLADA library: references into other documents ("lib.dae#chair"). Each
// document an import names is loaded once, converted into the top document's unit and up axis,
// and kept with the top document.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fcollada/fcd_load_context.h"

// The documents one import has loaded besides the top one.
struct FCDDocumentCache {
    const FCDAsset* frame = nullptr;                               // the top document's unit and up axis
    size_t parallelArraysFrom = FCDocument::kNoParallelArrays;     // the top document's setting
    std::map<std::string, std::unique_ptr<FCDocument>> documents;  // by file; null when it failed
    std::vector<std::string> loading;            // DocumentKey of the files being loaded, outermost first
    std::shared_ptr<FCDUnpackedFiles> unpacked;  // where archives among them were unpacked
};

namespace fcd {

// Documents referencing documents deeper than this are not followed: real pipelines nest a few.
constexpr size_t kMaxDocumentChain = 8;

// One file, however it was named: links, "." and ".." resolved where the file exists.
std::string DocumentKey(const std::string& path);

// True for a URI naming an element of another document ("lib.dae#id", "file:///x.dae#id").
bool IsExternalUri(std::string_view uri);

// The entity of that kind the URI names in another document, loading the document the first time
// it is named. Null, after a report at `at`, for another scheme, a missing or broken document, a
// reference cycle between documents, a chain deeper than kMaxDocumentChain, or an unknown id.
FCDEntity* FindExternalEntity(LoadContext& context, std::string_view uri, FCDEntity::Type type, pugi::xml_node at);

// The visual scene the URI names in another document ("lib.dae#scene", a <scene>'s instance),
// loaded as FindExternalEntity loads it. Null, after a report at `at`, for the same failures or
// when the id names no visual scene there.
FCDSceneNode* FindExternalVisualScene(LoadContext& context, std::string_view uri, pugi::xml_node at);

// The visual scene of `document` with that id: a node no other node contains (a top-level node of
// library_nodes passes too, and is shown as a scene of its own).
FCDSceneNode* FindVisualScene(const FCDocument& document, const std::string& id);

// Loads one document (or archive) into `document`; the library's loading pass, shared by the
// top document and those its references load.
bool LoadDocument(FCDocument& document, const std::string& path, FCDDocumentCache& cache);

// Converts a loaded document's values (positions, directions, node transforms and their curves,
// skin matrices) from its own unit and up axis into `frame`'s. Elements with an asset of their own,
// lights and cameras keep their values and are marked with the frame they are written in.
void ConvertDocumentFrame(FCDocument& document, const FCDAsset& frame);

}  // namespace fcd
