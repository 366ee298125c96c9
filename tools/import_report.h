#pragma once
// What `scene-import --format report` says of one import, apart from the command line: figures of the
// pool the plug-in built (never its vertex data, so that the report stays small for a large document) and
// the messages printed while it ran, told apart into file, line and text.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "platform/host/vexmoor.h"

// Counts of the pool's channels, surfaces, materials, vertices, triangles (as the vertex data holds them:
// a mesh placed several times counts once), skins, animations and tracks, and "textures": "found" and
// "notOpened" (the files of its texture channels, as the system spells them), "missing" left empty for
// ImagesNotFound.
nlohmann::ordered_json PoolFigures(const HostEngine& engine, int pool);

// One message as {"file", "line", "text"}: the document library's reports start with the file they are
// about ("x.dae:12: what", "x.dae: what"), which is `scene` or another document (a referenced one, an
// archive's root); the command line's own name none, and "file" and "line" are then null.
nlohmann::ordered_json SplitMessage(const std::string& message, const std::string& scene);

// The image files the import's messages name as not found ("<document>: image \"<file>\" not found: ..."),
// each once, in the order met.
std::vector<std::string> ImagesNotFound(const std::vector<std::string>& messages);
