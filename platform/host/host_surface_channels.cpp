// The look of a surface: Surface render and stage states, Material colours, Texture images and
// the by-name link that lets one texture use another's image.

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host/host_json.h"
#include "platform/host/vexmoor.h"
#include "util/win32_compat.h"

using vexmoor_detail::BoundedText;
using vexmoor_detail::DumpText;
using vexmoor_detail::FloatsJson;
using vexmoor_detail::StableNumber;

namespace {

constexpr int kStageCount = 8;

bool IsStage(int stage) { return stage >= 0 && stage < kStageCount; }

// Scene files written on Windows name their images with backslashes; the shared existence test
// retries those with forward slashes, and never blocks on a pipe or device.
bool ImageFileExists(const std::string& path) { return OpenForReadingExists(path.c_str()); }

void SetStageField(HostStageState* stages, int HostStageState::*field, int value, int stage) {
    if (IsStage(stage)) {
        stages[stage].*field = value;
    }
}

}  // namespace

void SurfaceChannel::SetAlphaBlend(bool value) {
    Journal("SetAlphaBlend");
    alphaBlend_ = value;
}

void SurfaceChannel::SetSourceBlend(int value) {
    Journal("SetSourceBlend");
    sourceBlend_ = value;
}

void SurfaceChannel::SetDestBlend(int value) {
    Journal("SetDestBlend");
    destBlend_ = value;
}

void SurfaceChannel::SetRenderFlag1(bool value) {
    Journal("SetRenderFlag1");
    renderFlag1_ = value;
}

void SurfaceChannel::SetRenderFlag2(bool value) {
    Journal("SetRenderFlag2");
    renderFlag2_ = value;
}

void SurfaceChannel::SetRenderFlag3(bool value) {
    Journal("SetRenderFlag3");
    renderFlag3_ = value;
}

void SurfaceChannel::SetRenderValue(int value) {
    Journal("SetRenderValue");
    renderValue_ = value;
}

void SurfaceChannel::SetTexCoordIndex(int value, int stage) {
    Journal("SetTexCoordIndex");
    if (IsStage(stage)) {
        stages_[stage].texCoordIndex = value;
        stages_[stage].texCoordIndexSet = true;
    }
}

void SurfaceChannel::SetColorArg1(int value, int stage) {
    Journal("SetColorArg1");
    SetStageField(stages_, &HostStageState::colorArg1, value, stage);
}

void SurfaceChannel::SetColorArg2(int value, int stage) {
    Journal("SetColorArg2");
    SetStageField(stages_, &HostStageState::colorArg2, value, stage);
}

void SurfaceChannel::SetColorOp(int value, int stage) {
    Journal("SetColorOp");
    SetStageField(stages_, &HostStageState::colorOp, value, stage);
}

void SurfaceChannel::SetAlphaArg1(int value, int stage) {
    Journal("SetAlphaArg1");
    SetStageField(stages_, &HostStageState::alphaArg1, value, stage);
}

void SurfaceChannel::SetAlphaArg2(int value, int stage) {
    Journal("SetAlphaArg2");
    SetStageField(stages_, &HostStageState::alphaArg2, value, stage);
}

void SurfaceChannel::SetAlphaOp(int value, int stage) {
    Journal("SetAlphaOp");
    SetStageField(stages_, &HostStageState::alphaOp, value, stage);
}

std::string SurfaceChannel::StateJson() const {
    nlohmann::json stages = nlohmann::json::array();
    for (const HostStageState& stage : stages_) {
        stages.push_back({{"texCoordIndex", stage.texCoordIndexSet ? nlohmann::json(stage.texCoordIndex) : nullptr},
                          {"colorArg1", stage.colorArg1},
                          {"colorArg2", stage.colorArg2},
                          {"colorOp", stage.colorOp},
                          {"alphaArg1", stage.alphaArg1},
                          {"alphaArg2", stage.alphaArg2},
                          {"alphaOp", stage.alphaOp}});
    }
    return DumpText({{"alphaBlend", alphaBlend_},
                     {"sourceBlend", sourceBlend_},
                     {"destBlend", destBlend_},
                     {"renderFlag1", renderFlag1_},
                     {"renderFlag2", renderFlag2_},
                     {"renderFlag3", renderFlag3_},
                     {"renderValue", renderValue_},
                     {"stages", stages}});
}

void MaterialChannel::SetColors(float diffuseR, float diffuseG, float diffuseB, float emissiveR, float emissiveG,
                                float emissiveB, float specularR, float specularG, float specularB, float power) {
    Journal("SetColors");
    const float colors[10] = {diffuseR,  diffuseG,  diffuseB,  emissiveR, emissiveG,
                              emissiveB, specularR, specularG, specularB, power};
    std::copy(std::begin(colors), std::end(colors), colors_);
}

void MaterialChannel::SetProperty(int property, float value) {
    Journal("SetProperty");
    properties_[property] = value;
}

std::string MaterialChannel::StateJson() const {
    nlohmann::json properties = nlohmann::json::object();
    for (const auto& [property, value] : properties_) {
        properties[std::to_string(property)] = StableNumber(value);
    }
    return DumpText({{"colors", FloatsJson(colors_, 10)}, {"properties", properties}});
}

void TextureChannel::SetTextureFlag(int flag) {
    Journal("SetTextureFlag");
    textureFlag_ = flag;
}

HostImageHold ReadHostImageFile(const std::string& path, std::vector<unsigned char>& bytes) {
    bytes.clear();
    const std::string found = ReadableFilePath(path.c_str());
    if (found.empty()) return HostImageHold::Missing;
    std::ifstream file(found, std::ios::binary | std::ios::ate);
    if (!file) return HostImageHold::Unreadable;
    const std::streamoff size = file.tellg();
    if (size < 0) return HostImageHold::Unreadable;
    if (static_cast<unsigned long long>(size) > kMaxHostImageBytes) return HostImageHold::TooLarge;
    bytes.resize(static_cast<size_t>(size));
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), size)) {
        bytes.clear();
        return HostImageHold::Unreadable;
    }
    return HostImageHold::Held;
}

// A texture holds one image: each load replaces what an earlier one gave it.
void TextureChannel::LoadFromFile(const char* path) {
    Journal("LoadFromFile");
    file_ = path != nullptr ? path : "";
    fileFound_ = ImageFileExists(file_);
    memorySize_ = 0;
    image_.clear();
    imageHold_ = HostImageHold::NotKept;
    if (GetHostEngine() != nullptr && GetHostEngine()->KeepsImages() && !file_.empty()) {
        imageHold_ = ReadHostImageFile(file_, image_);
    }
}

void TextureChannel::LoadAlphaFromFile(const char* path) {
    Journal("LoadAlphaFromFile");
    alphaFile_ = path != nullptr ? path : "";
    alphaFileFound_ = ImageFileExists(alphaFile_);
    alphaImage_.clear();
    alphaImageHold_ = HostImageHold::NotKept;
    if (GetHostEngine() != nullptr && GetHostEngine()->KeepsImages() && !alphaFile_.empty()) {
        alphaImageHold_ = ReadHostImageFile(alphaFile_, alphaImage_);
    }
}

void TextureChannel::LoadFromMemory(const void* data, int size) {
    Journal("LoadFromMemory");
    memorySize_ = data != nullptr && size > 0 ? size : 0;
    file_.clear();
    fileFound_ = false;
    image_.clear();
    imageHold_ = HostImageHold::NotKept;
    if (GetHostEngine() != nullptr && GetHostEngine()->KeepsImages() && memorySize_ > 0) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        image_.assign(bytes, bytes + memorySize_);
        imageHold_ = HostImageHold::Held;
    }
}

void TextureChannel::SetBumpMode(int mode) {
    Journal("SetBumpMode");
    bumpMode_ = mode;
}

void TextureChannel::SetBumpIndex(int index) {
    Journal("SetBumpIndex");
    bumpIndex_ = index;
}

void TextureChannel::MakeBumpMap() {
    Journal("MakeBumpMap");
    bumpMade_ = true;
}

void TextureChannel::SetPublicCall(const PublicCallInfo& info) {
    Journal("SetPublicCall");
    publicCall_ = info;
    hasPublicCall_ = true;
}

std::string TextureChannel::StateJson() const {
    nlohmann::json publicCall = nullptr;
    if (hasPublicCall_) {
        publicCall = {{"channelName", BoundedText(publicCall_.channelName, sizeof publicCall_.channelName)},
                      {"poolName", BoundedText(publicCall_.poolName, sizeof publicCall_.poolName)}};
    }
    return DumpText({{"textureFlag", textureFlag_},
                     {"file", file_},
                     {"fileFound", fileFound_},
                     {"alphaFile", alphaFile_},
                     {"alphaFileFound", alphaFileFound_},
                     {"memorySize", memorySize_},
                     {"bumpMode", bumpMode_},
                     {"bumpIndex", bumpIndex_},
                     {"bumpMap", bumpMade_},
                     {"publicCall", publicCall}});
}

ChannelInternal::ChannelInternal() = default;
ChannelInternal::~ChannelInternal() = default;

// Only textures can stand in for another channel by name.
bool ChannelInternal::SetPublicCallInfo(Orb_Channel* channel, PublicCallInfo info) {
    auto* texture = dynamic_cast<TextureChannel*>(channel);
    if (texture == nullptr) {
        return false;
    }
    texture->SetPublicCall(info);
    return true;
}
