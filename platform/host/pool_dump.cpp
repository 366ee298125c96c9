// Two views of a pool for people and tests: an indented tree of who links whom, and a JSON text of
// every channel with its links and state. Neither holds an address, so both are stable across runs.

#include <set>
#include <sstream>
#include <vector>

#include "platform/host/host_json.h"
#include "platform/host/vexmoor.h"

using vexmoor_detail::BoundedText;
using vexmoor_detail::DumpText;
using vexmoor_detail::FormatNumber;

namespace {

// Shared sub-trees are printed under every parent, so a lattice of links could grow without bound.
constexpr int kMaxTreeLines = 100000;
// A chain of links deeper than this is cut short rather than recursed into.
constexpr int kMaxTreeDepth = 256;

std::string Counted(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        switch (c) {
            case '"': quoted += "\\\""; break;
            case '\\': quoted += "\\\\"; break;
            case '\r': quoted += "\\r"; break;
            case '\n': quoted += "\\n"; break;
            case '\t': quoted += "\\t"; break;
            default: quoted += c;
        }
    }
    return quoted + "\"";
}

std::string Triple(float a, float b, float c) {
    return "(" + FormatNumber(a) + ", " + FormatNumber(b) + ", " + FormatNumber(c) + ")";
}

std::string TextureSummary(const TextureChannel& texture) {
    std::string summary;
    if (texture.HasPublicCall()) {
        const PublicCallInfo& call = texture.GetPublicCall();
        summary = "calls " + Quoted(BoundedText(call.channelName, sizeof call.channelName)) + " in " +
                  Quoted(BoundedText(call.poolName, sizeof call.poolName));
    } else if (!texture.GetFile().empty()) {
        summary = "file " + Quoted(texture.GetFile()) + (texture.FileFound() ? " found" : " missing");
        if (!texture.GetAlphaFile().empty()) {
            summary += ", alpha " + Quoted(texture.GetAlphaFile()) + (texture.AlphaFileFound() ? " found" : " missing");
        }
    } else if (texture.GetMemorySize() > 0) {
        summary = "image in memory, " + Counted(static_cast<std::size_t>(texture.GetMemorySize()), "byte", "bytes");
    } else {
        summary = "no image";
    }
    if (texture.IsBumpMap()) {
        summary += ", bump map " + std::to_string(texture.GetBumpIndex());
    }
    return summary;
}

std::string AnimationSummary(const AnimationChannel& animation) {
    if (animation.GetTracks().empty()) {
        return "no tracks";
    }
    std::string summary = "tracks:";
    const char* separator = " ";
    for (const auto& [number, track] : animation.GetTracks()) {
        summary += separator + Quoted(track.name) + " " + Counted(track.keys.size(), "key", "keys");
        separator = ", ";
    }
    return summary;
}

std::string MaterialSummary(const MaterialChannel& material) {
    const float* c = material.GetColors();
    return "diffuse " + Triple(c[0], c[1], c[2]) + ", emissive " + Triple(c[3], c[4], c[5]) + ", specular " +
           Triple(c[6], c[7], c[8]) + ", power " + FormatNumber(c[9]);
}

// One short phrase of what a channel holds; empty for kinds whose content is all in their children.
std::string Summary(const Orb_Channel& channel) {
    if (auto* value = dynamic_cast<const ValueChannel*>(&channel)) {
        return "= " + FormatNumber(value->GetValue());
    }
    if (auto* text = dynamic_cast<const TextChannel*>(&channel)) {
        return text->GetText() != nullptr ? "= " + Quoted(text->GetText()) : "no text";
    }
    if (auto* matrix = dynamic_cast<const MatrixChannel*>(&channel)) {
        const D3DXMATRIX& m = matrix->GetMatrix();
        return "at " + Triple(m.m[3][0], m.m[3][1], m.m[3][2]);
    }
    if (auto* vector = dynamic_cast<const VectorChannel*>(&channel)) {
        const D3DXVECTOR3& v = vector->GetVector();
        return Triple(v.x, v.y, v.z);
    }
    if (auto* op = dynamic_cast<const MatrixOperatorChannel*>(&channel)) {
        return "operation " + std::to_string(op->GetOperation());
    }
    if (auto* mesh = dynamic_cast<const VertexDataChannel*>(&channel)) {
        return Counted(mesh->GetVertices().size(), "vertex", "vertices") + ", " +
               Counted(mesh->GetIndices().size() / 3, "triangle", "triangles");
    }
    if (auto* skin = dynamic_cast<const SkinnedMeshChannel*>(&channel)) {
        return Counted(skin->GetBones().size(), "bone", "bones");
    }
    if (auto* instances = dynamic_cast<const MeshInstancesChannel*>(&channel)) {
        return Counted(instances->GetInstances().size(), "instance", "instances");
    }
    if (auto* material = dynamic_cast<const MaterialChannel*>(&channel)) {
        return MaterialSummary(*material);
    }
    if (auto* texture = dynamic_cast<const TextureChannel*>(&channel)) {
        return TextureSummary(*texture);
    }
    if (auto* animation = dynamic_cast<const AnimationChannel*>(&channel)) {
        return AnimationSummary(*animation);
    }
    if (auto* hierarchy = dynamic_cast<const HierarchyObjectChannel*>(&channel)) {
        return Counted(hierarchy->GetNodes().size(), "node", "nodes");
    }
    return {};
}

class TreeWriter {
public:
    std::string Text() const { return out_.str(); }
    bool Written(const Orb_Channel& channel) const { return written_.count(&channel) != 0; }

    void Write(const Orb_Channel& channel, const std::string& prefix, int depth) {
        if (lines_ >= kMaxTreeLines) {
            return;
        }
        if (++lines_ == kMaxTreeLines) {
            out_ << "... (tree cut short)\n";
            return;
        }
        out_ << std::string(static_cast<std::size_t>(depth) * 2, ' ') << prefix << channel.GetKindName() << " "
             << Quoted(channel.GetChannelName());
        const std::string summary = Summary(channel);
        if (!summary.empty()) {
            out_ << " " << summary;
        }
        if (path_.count(&channel) != 0) {
            out_ << " (cycle)\n";
            return;
        }
        if (depth >= kMaxTreeDepth && !channel.Children().empty()) {
            out_ << " (deeper links not shown)\n";
            MarkShownBelow(channel);
            return;
        }
        out_ << "\n";
        written_.insert(&channel);
        path_.insert(&channel);
        for (const auto& [place, child] : channel.Children()) {
            Write(*child, "[slot " + std::to_string(place.first) + "." + std::to_string(place.second) + "] ",
                  depth + 1);
        }
        path_.erase(&channel);
    }

private:
    // What hangs below a cut is accounted for by the cut, so it is not listed again as a root.
    void MarkShownBelow(const Orb_Channel& top) {
        std::vector<const Orb_Channel*> pending = {&top};
        while (!pending.empty()) {
            const Orb_Channel* channel = pending.back();
            pending.pop_back();
            if (written_.insert(channel).second) {
                for (const auto& [place, child] : channel->Children()) {
                    pending.push_back(child);
                }
            }
        }
    }

    std::ostringstream out_;
    std::set<const Orb_Channel*> path_;  // channels on the way down to the one being written
    std::set<const Orb_Channel*> written_;
    int lines_ = 0;
};

}  // namespace

std::string DumpPoolTree(const HostEngine& engine, int pool) {
    std::set<const Orb_Channel*> linked;
    for (int each = 0; each < engine.PoolCount(); ++each) {
        for (const Orb_Channel* channel : engine.PoolChannels(each)) {
            for (const auto& [place, child] : channel->Children()) {
                if (child != channel) {
                    linked.insert(child);
                }
            }
        }
    }
    TreeWriter writer;
    for (const Orb_Channel* channel : engine.PoolChannels(pool)) {
        if (linked.count(channel) == 0) {
            writer.Write(*channel, "", 0);
        }
    }
    // Channels that only link each other in a ring have no root; they still belong in the view.
    for (const Orb_Channel* channel : engine.PoolChannels(pool)) {
        if (!writer.Written(*channel)) {
            writer.Write(*channel, "", 0);
        }
    }
    return writer.Text();
}

std::string DumpPoolJson(const HostEngine& engine, int pool) {
    nlohmann::json channels = nlohmann::json::array();
    for (const Orb_Channel* channel : engine.PoolChannels(pool)) {
        nlohmann::json children = nlohmann::json::array();
        for (const auto& [place, child] : channel->Children()) {
            const bool known = child->GetHostEngine() == &engine && child->GetChannelId() >= 0;
            children.push_back({{"slot", place.first},
                                {"element", place.second},
                                {"id", known ? nlohmann::json(child->GetChannelId()) : nullptr}});
        }
        channels.push_back({{"id", channel->GetChannelId()},
                            {"kind", channel->GetKindName()},
                            {"name", channel->GetChannelName()},
                            {"flag", engine.CreationFlag(channel)},
                            {"interfaceType", channel->GetInterfaceType()},
                            {"children", children},
                            {"state", nlohmann::json::parse(channel->StateJson(), nullptr, false)}});
    }
    return DumpText({{"name", engine.PoolName(pool)}, {"channels", channels}});
}
