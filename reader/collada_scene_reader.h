#pragma once
// Reads a COLLADA document into scene records in the host's conventions: left-handed, Y up,
// row vectors, lengths in host units. This is what the plug-in calls; the passes and their steps
// live behind it (reader/reader_internal.h).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/d3dx/d3dx9math.h"
#include "reader/scene_records.h"

class SceneReaderCore;

class ColladaSceneReader {
public:
    ColladaSceneReader();   // initialises the COLLADA library
    ~ColladaSceneReader();  // releases the document and shuts the library down
    ColladaSceneReader(const ColladaSceneReader&) = delete;
    ColladaSceneReader& operator=(const ColladaSceneReader&) = delete;

    bool Load(const char* path);
    // Frees the document once everything is collected; the records never point into it. Files an
    // archive was unpacked into stay until the next load or the reader's end: textures name them.
    void ReleaseDocument();
    bool UnitScale(float& scale) const;
    bool DocumentUpAxis(D3DXVECTOR3& upAxis) const;

    void SetImportType(int32_t type);
    // Whether corners with the same source indices are read once per distinct index and share one vertex
    // record (the default), or each corner is read into its own; welding makes the two the same.
    void SetReadOncePerIndex(bool once);
    bool ReadOncePerIndex() const;
    // Whether large float arrays are parsed on a second thread while the document loads (the default);
    // the numbers are the same either way. Set before Load.
    void SetParallelArrays(bool parallel);
    // Groups with at least this many distinct corners have their vertices read by two threads (the same
    // vertices either way); for all readers of the process. Tests lower it to take that path on small files.
    static void SetTwoThreadVertices(size_t vertices);
    void SetScaleFactor(float scale);
    void SetUpAxis(float x, float y, float z);

    // The objects pass (scene traversal), then the lights and cameras passes.
    bool CollectObjects(std::vector<ImportedObject>& objects);
    bool CollectLights(std::vector<ImportedLight>& lights);
    bool CollectCameras(std::vector<ImportedCamera>& cameras);

private:
    std::unique_ptr<SceneReaderCore> core_;
};
