// Key-frame tracks (Animation) and named node trees (HierarchyObject).

#include <cstring>

#include "platform/host/host_json.h"
#include "platform/host/vexmoor.h"

using vexmoor_detail::DumpText;
using vexmoor_detail::FloatsJson;
using vexmoor_detail::MatrixJson;

namespace {

std::string TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

void AnimationChannel::SetTrackName(int track, const char* name) {
    Journal("SetTrackName");
    if (track < 0) {
        return;
    }
    tracks_[track].name = TextOrEmpty(name);
    lastNamedTrack_ = track;
}

// The keys carry no track number: they go to the track just named with that name, else to the first
// track of that name, else to a new track after the last one.
void AnimationChannel::SetTrackKeys(const void* keys, int count, const char* name, int) {
    Journal("SetTrackKeys");
    const std::string trackName = TextOrEmpty(name);
    int track = -1;
    auto named = tracks_.find(lastNamedTrack_);
    if (named != tracks_.end() && named->second.name == trackName) {
        track = named->first;
    } else {
        for (const auto& [number, existing] : tracks_) {
            if (existing.name == trackName) {
                track = number;
                break;
            }
        }
    }
    if (track < 0) {
        track = tracks_.empty() ? 0 : tracks_.rbegin()->first + 1;
        tracks_[track].name = trackName;
    }
    HostTrack& target = tracks_[track];
    target.keysName = trackName;
    target.keys.clear();
    if (keys != nullptr && count > 0) {
        target.keys.resize(static_cast<std::size_t>(count));
        std::memcpy(target.keys.data(), keys, sizeof(TrackKey) * target.keys.size());
    }
    lastTrack_ = track;
}

void AnimationChannel::SetTrackOption(int option) {
    Journal("SetTrackOption");
    auto last = tracks_.find(lastTrack_);
    if (last != tracks_.end()) {
        last->second.option = option;
    }
}

std::string AnimationChannel::StateJson() const {
    nlohmann::json tracks = nlohmann::json::array();
    for (const auto& [number, track] : tracks_) {
        nlohmann::json keys = nlohmann::json::array();
        for (const TrackKey& key : track.keys) {
            keys.push_back({{"time", key.time},
                            {"rotation", FloatsJson(key.rotation, 4)},
                            {"translation", FloatsJson(key.translation, 3)},
                            {"scale", FloatsJson(key.scale, 3)}});
        }
        tracks.push_back({{"track", number},
                          {"name", track.name},
                          {"keysName", track.keysName},
                          {"option", track.option},
                          {"keys", keys}});
    }
    return DumpText({{"tracks", tracks}});
}

void HierarchyObjectChannel::AddNode(const char* name, const char* parentName, D3DXMATRIX matrix,
                                     D3DXMATRIX secondMatrix) {
    Journal("AddNode");
    HostNode node;
    node.name = TextOrEmpty(name);
    node.hasParent = parentName != nullptr;
    node.parentName = TextOrEmpty(parentName);
    node.matrix = matrix;
    node.secondMatrix = secondMatrix;
    nodes_.push_back(node);
}

// Surfaces follow right after their node is added, so among equal names the latest node is meant.
void HierarchyObjectChannel::AttachSurface(const char* nodeName, int surface, int) {
    Journal("AttachSurface");
    const std::string name = TextOrEmpty(nodeName);
    for (auto node = nodes_.rbegin(); node != nodes_.rend(); ++node) {
        if (node->name == name) {
            node->surfaces.push_back(surface);
            return;
        }
    }
}

std::string HierarchyObjectChannel::StateJson() const {
    nlohmann::json nodes = nlohmann::json::array();
    for (const HostNode& node : nodes_) {
        nodes.push_back({{"name", node.name},
                         {"parent", node.hasParent ? nlohmann::json(node.parentName) : nullptr},
                         {"matrix", MatrixJson(node.matrix)},
                         {"secondMatrix", MatrixJson(node.secondMatrix)},
                         {"surfaces", node.surfaces}});
    }
    return DumpText({{"nodes", nodes}});
}
