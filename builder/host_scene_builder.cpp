// Builder state, pool binding and the two plain factories every other builder file uses.

#include "builder/host_scene_builder.h"

bool HostSceneBuilder::Bind(HostEngine* engine, const char* poolName, int poolIndex, int importType) {
    // A second bind gives up the first pool even when the new one cannot be found.
    pool_.reset();
    if (engine == nullptr) return false;
    engine_ = engine;
    pool_.reset(poolIndex == -1 ? engine->FindPool(poolName, 0, -1) : engine->FindPool(poolName, 1, poolIndex));
    if (pool_ == nullptr) return false;
    importType_ = importType;
    return true;
}

Orb_Channel* HostSceneBuilder::CreateValueChannel(std::string name, float value) {
    auto* channel = CreateTypedChannel<ValueChannel>(*this, ChannelGuids::Value, 0);
    if (channel == nullptr) return nullptr;
    channel->SetChannelName(name.c_str());
    channel->SetValue(value);
    return channel;
}

Orb_Channel* HostSceneBuilder::CreateMatrixChannel(std::string name, const D3DXMATRIX& matrix) {
    auto* channel = CreateTypedChannel<MatrixChannel>(*this, ChannelGuids::Matrix, 0);
    if (channel == nullptr) return nullptr;
    channel->SetChannelName(name.c_str());
    channel->SetMatrix(matrix);
    return channel;
}
