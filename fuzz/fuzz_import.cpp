// A whole import through the SceneImporter channel, as the host runs it. The input's first byte
// picks the layout (0-3), the rest is the document.

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input_file.h"
#include "plugin/importer_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int layout = data[0] & 3;
    if (!WriteFuzzInput(data + 1, size - 1)) return 0;

    ImporterRig rig;
    if (rig.importer == nullptr) return 0;
    rig.LinkText(SceneImporter::FilePathChild, FuzzInputPath().c_str());
    rig.LinkText(SceneImporter::PoolNameChild, "Scene");
    rig.LinkValue(SceneImporter::ImportTypeChild, static_cast<float>(layout));
    rig.LinkText(SceneImporter::ObjectsOutputChild, nullptr);
    rig.LinkText(SceneImporter::LightsOutputChild, nullptr);
    rig.LinkText(SceneImporter::CamerasOutputChild, nullptr);
    rig.LinkValue(SceneImporter::ResultOutputChild, -1);
    rig.importer->CallChannel();
    return 0;
}
