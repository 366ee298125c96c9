// A whole import through the SceneImporter channel, as the host runs it. The input's first byte
// picks the layout (0-3), the rest is the document.

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input_file.h"
#include "plugin/scene_importer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int layout = data[0] & 3;
    if (!WriteFuzzInput(data + 1, size - 1)) return 0;

    HostEngine engine;
    const int project = engine.CreatePool("Project");
    engine.CreatePool("Scene");
    PoolHandle projectHandle{&engine, project};
    engine.RegisterType(*GetType(), InitDLL);
    auto* importer = dynamic_cast<SceneImporter*>(engine.CreateChannel(kSceneImporterGuid, &projectHandle, 0));
    if (!importer) return 0;
    auto text = [&](const char* value, int slot) {
        auto* channel = dynamic_cast<TextChannel*>(engine.CreateChannel(ChannelGuids::Text, &projectHandle, 0));
        if (value) channel->SetText(value);
        importer->SetChild(channel, 0, slot);
    };
    auto value = [&](float number, int slot) {
        auto* channel = dynamic_cast<ValueChannel*>(engine.CreateChannel(ChannelGuids::Value, &projectHandle, 0));
        channel->SetValue(number);
        importer->SetChild(channel, 0, slot);
    };
    text(FuzzInputPath().c_str(), SceneImporter::FilePathChild);
    text("Scene", SceneImporter::PoolNameChild);
    value(static_cast<float>(layout), SceneImporter::ImportTypeChild);
    text(nullptr, SceneImporter::ObjectsOutputChild);
    text(nullptr, SceneImporter::LightsOutputChild);
    text(nullptr, SceneImporter::CamerasOutputChild);
    value(-1, SceneImporter::ResultOutputChild);
    importer->CallChannel();
    return 0;
}
