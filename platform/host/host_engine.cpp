#include <algorithm>
#include <memory>

#include "platform/host/vexmoor.h"

namespace {

struct BuiltInKind {
    GUID guid;
    const char* name;
    std::unique_ptr<Orb_Channel> (*make)();
};

template <class Channel>
std::unique_ptr<Orb_Channel> Make() {
    return std::make_unique<Channel>();
}

const BuiltInKind kBuiltInKinds[] = {
    {ChannelGuids::Value, "Value", &Make<ValueChannel>},
    {ChannelGuids::Text, "Text", &Make<TextChannel>},
    {ChannelGuids::Matrix, "Matrix", &Make<MatrixChannel>},
    {ChannelGuids::Vector, "Vector", &Make<VectorChannel>},
    {ChannelGuids::MatrixOperator, "MatrixOperator", &Make<MatrixOperatorChannel>},
    {ChannelGuids::VertexData, "VertexData", &Make<VertexDataChannel>},
    {ChannelGuids::SkinnedMesh, "SkinnedMesh", &Make<SkinnedMeshChannel>},
    {ChannelGuids::MeshInstances, "MeshInstances", &Make<MeshInstancesChannel>},
    {ChannelGuids::Surface, "Surface", &Make<SurfaceChannel>},
    {ChannelGuids::Material, "Material", &Make<MaterialChannel>},
    {ChannelGuids::Texture, "Texture", &Make<TextureChannel>},
    {ChannelGuids::Animation, "Animation", &Make<AnimationChannel>},
    {ChannelGuids::VectorMotion, "VectorMotion", &Make<VectorMotionChannel>},
    {ChannelGuids::Object, "Object", &Make<ObjectChannel>},
    {ChannelGuids::HierarchyObject, "HierarchyObject", &Make<HierarchyObjectChannel>},
    {ChannelGuids::Light, "Light", &Make<LightChannel>},
    {ChannelGuids::Camera, "Camera", &Make<CameraChannel>},
    {ChannelGuids::Projection, "Projection", &Make<ProjectionChannel>},
};

const BuiltInKind* FindBuiltInKind(const GUID& guid) {
    for (const BuiltInKind& kind : kBuiltInKinds) {
        if (kind.guid == guid) {
            return &kind;
        }
    }
    return nullptr;
}

}  // namespace

PoolHandle::PoolHandle(HostEngine* engine, int poolNumber) : engine_(engine), poolNumber_(poolNumber) {}

PoolHandle::~PoolHandle() = default;

const char* PoolHandle::GetPoolName() const { return engine_ != nullptr ? engine_->PoolName(poolNumber_).c_str() : ""; }

HostEngine::HostEngine() = default;

HostEngine::~HostEngine() = default;

int HostEngine::CreatePool(const char* name) {
    pools_.push_back(Pool{name != nullptr ? name : "", {}});
    return static_cast<int>(pools_.size()) - 1;
}

PoolHandle* HostEngine::FindPool(const char* name, int byIndex, int index) {
    if (name == nullptr || (byIndex != 0 && index < 0)) {
        return nullptr;
    }
    int wanted = byIndex != 0 ? index : 0;
    for (int pool = 0; pool < PoolCount(); ++pool) {
        if (pools_[pool].name == name && wanted-- == 0) {
            return new PoolHandle(this, pool);
        }
    }
    return nullptr;
}

void HostEngine::RegisterType(const ChannelType& type, ChannelFactory factory) {
    if (factory == nullptr) {
        return;
    }
    for (auto& [guid, registration] : registry_) {
        if (guid == type.guid) {
            registration = Registration{type, factory};
            return;
        }
    }
    registry_.emplace_back(type.guid, Registration{type, factory});
}

Orb_Channel* HostEngine::CreateChannel(GUID type, PoolHandle* pool, int flag) {
    if (pool == nullptr || pool->Engine() != this || pool->PoolNumber() < 0 || pool->PoolNumber() >= PoolCount()) {
        return nullptr;
    }
    if (failAfter_ == 0 || std::find(failing_.begin(), failing_.end(), type) != failing_.end()) {
        return nullptr;
    }
    std::unique_ptr<Orb_Channel> channel;
    std::string kindName;
    if (const BuiltInKind* kind = FindBuiltInKind(type)) {
        channel = kind->make();
        kindName = kind->name;
    } else {
        for (const auto& [guid, registration] : registry_) {
            if (guid == type) {
                channel.reset(registration.factory());
                const char* name = registration.type.name;
                kindName.assign(name, std::find(name, name + sizeof registration.type.name, '\0'));
                break;
            }
        }
    }
    if (channel == nullptr) {
        return nullptr;
    }
    Orb_Channel* created = channel.get();
    created->AttachToEngine(this, nextId_++, type, kindName.c_str());
    owned_.push_back(std::move(channel));
    pools_[pool->PoolNumber()].channels.push_back(created);
    flags_[created] = flag;
    if (failAfter_ > 0) {
        --failAfter_;
    }
    if (journalOn_) {
        AddJournal(kindName + "#" + std::to_string(created->GetChannelId()) + ".CreateChannel");
    }
    return created;
}

void HostEngine::FailCreation(GUID type, bool fail) {
    auto found = std::find(failing_.begin(), failing_.end(), type);
    if (fail && found == failing_.end()) {
        failing_.push_back(type);
    } else if (!fail && found != failing_.end()) {
        failing_.erase(found);
    }
}

void HostEngine::FailCreationAfter(int count) { failAfter_ = count < 0 ? -1 : count; }

int HostEngine::PoolCount() const { return static_cast<int>(pools_.size()); }

const std::string& HostEngine::PoolName(int pool) const {
    static const std::string kNone;
    return pool >= 0 && pool < PoolCount() ? pools_[pool].name : kNone;
}

const std::vector<Orb_Channel*>& HostEngine::PoolChannels(int pool) const {
    static const std::vector<Orb_Channel*> kNone;
    return pool >= 0 && pool < PoolCount() ? pools_[pool].channels : kNone;
}

int HostEngine::FindPoolNumber(const char* name) const {
    for (int pool = 0; name != nullptr && pool < PoolCount(); ++pool) {
        if (pools_[pool].name == name) {
            return pool;
        }
    }
    return -1;
}

int HostEngine::CreationFlag(const Orb_Channel* channel) const {
    auto found = flags_.find(channel);
    return found != flags_.end() ? found->second : -1;
}

void HostEngine::EnableJournal(bool on) { journalOn_ = on; }

void HostEngine::AddJournal(std::string entry) { journal_.push_back(std::move(entry)); }
