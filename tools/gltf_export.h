#pragma once
// Writes what an import left in a pool as a glTF 2.0 asset: the channels are read back through the host's
// getters, never from the COLLADA document, so the export shows exactly what the host was given.

#include <string>
#include <vector>

class HostEngine;

struct GltfExport {
    std::vector<unsigned char> bytes;  // a .glb, or a .gltf text with its buffer as a data URI
    // What could not be carried over (an image that is neither PNG nor JPEG, a mesh with broken numbers...).
    std::vector<std::string> notes;
};

// False only when the container cannot be written; channels that cannot be exported are skipped with a note.
bool ExportPoolGltf(const HostEngine& engine, int pool, bool binary, GltfExport& result);
