#pragma once
// A SceneImporter channel wired the way a host wires it: an engine with the pools "Project" and "Scene",
// the channel made in "Project", Text and Value channels linked at its children. Shared by the plug-in
// tests, the import benchmark and the import fuzzer.

#include "plugin/scene_importer.h"

struct ImporterRig {
    HostEngine engine;
    int project = engine.CreatePool("Project");
    int scene = engine.CreatePool("Scene");
    PoolHandle projectHandle{&engine, project};
    SceneImporter* importer = nullptr;

    ImporterRig() {
        engine.RegisterType(*GetType(), InitDLL);
        importer = dynamic_cast<SceneImporter*>(engine.CreateChannel(kSceneImporterGuid, &projectHandle, 0));
    }
    ImporterRig(const ImporterRig&) = delete;
    ImporterRig& operator=(const ImporterRig&) = delete;

    // A Text channel in "Project"; null text leaves it unset.
    TextChannel* Text(const char* value) {
        auto* channel = dynamic_cast<TextChannel*>(engine.CreateChannel(ChannelGuids::Text, &projectHandle, 0));
        if (channel != nullptr && value != nullptr) channel->SetText(value);
        return channel;
    }
    ValueChannel* Value(float value) {
        auto* channel = dynamic_cast<ValueChannel*>(engine.CreateChannel(ChannelGuids::Value, &projectHandle, 0));
        if (channel != nullptr) channel->SetValue(value);
        return channel;
    }
    TextChannel* LinkText(SceneImporter::Child child, const char* value) {
        TextChannel* channel = Text(value);
        if (importer != nullptr) importer->SetChild(channel, 0, child);
        return channel;
    }
    ValueChannel* LinkValue(SceneImporter::Child child, float value) {
        ValueChannel* channel = Value(value);
        if (importer != nullptr) importer->SetChild(channel, 0, child);
        return channel;
    }
};
