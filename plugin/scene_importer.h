#pragma once
// The SceneImporter channel: five inputs name the scene file, the target pool and the import
// settings; four outputs receive the imported names and a result code.

#include <string>

#include "platform/host/vexmoor.h"
#include "reader/scene_records.h"

class SceneImporter : public Orb_Channel {
public:
    enum Child {
        FilePathChild = 0,
        PoolNameChild = 1,
        IndexInPoolChild = 2,
        ImportTypeChild = 3,
        ScaleFactorChild = 4,
        ObjectsOutputChild = 5,
        LightsOutputChild = 6,
        CamerasOutputChild = 7,
        ResultOutputChild = 8,
        ChildCount = 9,
    };

    enum Result {
        Success = 0,
        NoSceneFile = 1,
        NoTargetPool = 2,
        CollectFailed = 4,
    };

    SceneImporter();
    SceneImporter(const SceneImporter& other);
    SceneImporter& operator=(const SceneImporter& other);
    ~SceneImporter() override;

    void CallChannel() override;
    bool SaveChannel(OrbFileSaver& saver) override;
    bool LoadChannel(OrbFileLoader& loader, Orb_ChannelGroup* group) override;
    void DoDependencyInit(Orb_List* list) override;

    // The clamping rules of the "Index in pool" and "Import type" inputs.
    static int ClampPoolIndex(float value);
    static int ClampImportType(float value);

    // The paths the imports of this channel take (see ImportPaths): the shortcuts by default; tests ask
    // for the plain, slow definitions the shortcuts must match pool for pool, or for every shortcut on
    // small files.
    void SetImportPaths(const ImportPaths& paths) { paths_ = paths; }

protected:
    void CreateChannelChildren();
    void SetResult(float code);
    void SetImportedObjects(std::string text);
    void SetImportedLights(std::string text);
    void SetImportedCameras(std::string text);

private:
    void RunImport();

    ImportPaths paths_;
};

// The channel type GUID, which is also the library's file name.
inline constexpr GUID kSceneImporterGuid{0x3090BC3C, 0xE6B0, 0x4CFA, {0x8D, 0x3E, 0x14, 0xD9, 0x88, 0xA1, 0x78, 0x28}};

#if defined(_WIN32)
#define SCENE_PLUGIN_API __declspec(dllexport)
#else
#define SCENE_PLUGIN_API __attribute__((visibility("default")))
#endif

// The two entry points the host looks up by their plain names.
extern "C" {
SCENE_PLUGIN_API ChannelType* GetType();
SCENE_PLUGIN_API Orb_Channel* InitDLL();
}
