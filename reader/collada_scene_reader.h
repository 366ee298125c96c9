#pragma once
// Reads a COLLADA document into scene records in the host's conventions: left-handed, Y up,
// row vectors, lengths in host units. This is what the plug-in calls. It holds the document and the
// parts its passes share (reader/reading_context.h); each Collect call runs one pass over them:
// ObjectsPass (objects_pass.cpp), LightsPass and CamerasPass (light_camera_extraction.cpp), each a
// visitor of the one scene walk (scene_walk.h).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/d3dx/d3dx9math.h"
#include "reader/reading_context.h"
#include "reader/scene_records.h"

class FCDUnpackedFiles;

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
    // The paths this reader's loads and passes take (see ImportPaths). Set before Load.
    void SetPaths(const ImportPaths& paths);
    void SetScaleFactor(float scale);
    void SetUpAxis(float x, float y, float z);

    // The objects pass, then the lights and cameras passes.
    CollectStatus CollectObjects(std::vector<ImportedObject>& objects);
    CollectStatus CollectLights(std::vector<ImportedLight>& lights);
    CollectStatus CollectCameras(std::vector<ImportedCamera>& cameras);
    // Says through the document library's reports why a pass failed, naming the document.
    void ReportFailure(CollectStatus status) const;
    // Says what stopped an import through the same reports, where no reader is left to name the document.
    static void ReportProblem(const char* message);

    // What the passes read with, for the reader's tests and their single steps.
    ReadingContext& Context() { return context_; }
    const ReadingContext& Context() const { return context_; }

private:
    std::unique_ptr<FCDocument> document_;
    std::shared_ptr<const FCDUnpackedFiles> unpackedFiles_;
    ReadingContext context_;
};
