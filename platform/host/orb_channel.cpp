#include <cstring>

#include "platform/host/vexmoor.h"

Orb_Channel::Orb_Channel() = default;

// A copy carries the name, links and declarations, and stays with the same engine so that it can
// still reach its host; it is not in any pool, so it has no id of its own.
Orb_Channel::Orb_Channel(const Orb_Channel& other)
    : name_(other.name_),
      children_(other.children_),
      childCreationCounts_(other.childCreationCounts_),
      childCreations_(other.childCreations_),
      interfaceType_(other.interfaceType_),
      engine_(other.engine_),
      kind_(other.kind_),
      kindName_(other.kindName_) {}

Orb_Channel& Orb_Channel::operator=(const Orb_Channel& other) {
    if (this != &other) {
        // The id, engine and kind say where this channel lives; assignment copies contents only.
        name_ = other.name_;
        children_ = other.children_;
        childCreationCounts_ = other.childCreationCounts_;
        childCreations_ = other.childCreations_;
        interfaceType_ = other.interfaceType_;
    }
    return *this;
}

Orb_Channel::~Orb_Channel() = default;

void Orb_Channel::CallChannel() {}
void Orb_Channel::OneTimeInitialize() {}
void Orb_Channel::DoEvent(int, unsigned long) {}

ChannelType Orb_Channel::GetChannelType() {
    ChannelType type;
    if (engine_ != nullptr) {
        std::strncpy(type.name, kindName_.c_str(), sizeof type.name - 1);
        type.guid = kind_;
        type.secondGuid = kind_;
    }
    return type;
}

bool Orb_Channel::SaveChannel(OrbFileSaver&) { return true; }
bool Orb_Channel::LoadChannel(OrbFileLoader&, Orb_ChannelGroup*) { return true; }
void Orb_Channel::SetChannelInterfaceType(int type) { interfaceType_ = type; }
Orb_Channel* Orb_Channel::GetChannelFromChannel(Orb_Channel*, ChildInfo*) { return nullptr; }
unsigned long Orb_Channel::GetTimeStamp() { return 0; }
void Orb_Channel::SetTimeStamp() {}
void Orb_Channel::DoDependencyInit(Orb_List*) {}
void Orb_Channel::CheckIndexNrRemoval(int) {}
Orb_Channel* Orb_Channel::GetInternalChild(int index) { return GetChild(index); }
void Orb_Channel::CheckPublicChannelInstanceRemoval(Orb_Channel*, int) {}
void Orb_Channel::AddMetaData(const char*) {}
void Orb_Channel::SetChannelGroup(Orb_ChannelGroup*) {}
ChannelFeedback* Orb_Channel::GetFeedbackClass() { return nullptr; }

void Orb_Channel::SetChannelName(const char* name) {
    name_ = name != nullptr ? name : "";
    Journal("SetChannelName");
}

Orb_Channel* Orb_Channel::GetChild(int index) const { return GetChild(0, index); }

Orb_Channel* Orb_Channel::GetChild(int element, int slot) const {
    auto found = children_.find({slot, element});
    return found != children_.end() ? found->second : nullptr;
}

bool Orb_Channel::SetChild(Orb_Channel* child, int element, int slot) {
    Journal("SetChild");
    if (slot < 0 || element < 0) {
        return false;
    }
    if (child == nullptr) {
        children_.erase({slot, element});
    } else {
        children_[{slot, element}] = child;
    }
    return true;
}

void Orb_Channel::SetChildCreationCount(int count) { childCreationCounts_.push_back(count); }

void Orb_Channel::SetChildCreateType(ChildCreation creation, int index) { childCreations_[index] = creation; }

void Orb_Channel::AddDLLDepend(const char* fileName, Orb_List* list) {
    if (list != nullptr && fileName != nullptr) {
        list->files.emplace_back(fileName);
    }
}

void Orb_Channel::AddChannelGuidDepend(GUID guid, Orb_List* list) {
    if (list != nullptr) {
        list->channelTypes.push_back(guid);
    }
}

void Orb_Channel::AttachToEngine(HostEngine* engine, int id, GUID kind, const char* kindName) {
    engine_ = engine;
    id_ = id;
    kind_ = kind;
    kindName_ = kindName != nullptr ? kindName : "";
}

std::string Orb_Channel::StateJson() const { return "{}"; }

void Orb_Channel::Journal(const char* operation) const {
    if (engine_ != nullptr && engine_->JournalEnabled()) {
        engine_->AddJournal(kindName_ + "#" + std::to_string(id_) + "." + operation);
    }
}
