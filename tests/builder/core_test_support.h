#pragma once
// An engine with one pool and a builder bound to it, plus small readers of what the builder left there.

#include <limits>
#include <string>
#include <vector>

#include "builder/host_scene_builder.h"

struct BoundBuilder {
    HostEngine engine;
    HostSceneBuilder builder;
    bool bound = false;

    BoundBuilder() {
        engine.CreatePool("Scene");
        bound = builder.Bind(&engine, "Scene", -1, 0);
    }

    const std::vector<Orb_Channel*>& Channels() const { return engine.PoolChannels(0); }

    std::vector<Orb_Channel*> OfKind(const GUID& kind) const {
        std::vector<Orb_Channel*> found;
        for (Orb_Channel* channel : Channels())
            if (channel->GetKindGuid() == kind) found.push_back(channel);
        return found;
    }
};

template <class Kind>
Kind* As(Orb_Channel* channel) {
    return dynamic_cast<Kind*>(channel);
}

inline std::string NameOf(const Orb_Channel* channel) { return channel ? channel->GetChannelName() : "<none>"; }

// The value of a Value child, or NaN when the slot holds no Value channel (fails any comparison).
inline float ValueAt(const Orb_Channel* parent, int slot) {
    auto* value = parent ? dynamic_cast<ValueChannel*>(parent->GetChild(slot)) : nullptr;
    return value ? value->GetValue() : std::numeric_limits<float>::quiet_NaN();
}
