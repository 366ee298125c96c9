#include "tools/import_report.h"

#include <cctype>
#include <filesystem>
#include <set>
#include <system_error>

#include "util/win32_compat.h"

namespace {

// What stands before a report's first ": " is a document when it is named as one or is a file: the command
// line's own messages ("cannot write out/x.glb: ...") start with words.
bool NamesADocument(const std::string& text) {
    const size_t dot = text.find_last_of('.');
    if (dot != std::string::npos) {
        std::string extension = text.substr(dot);
        for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (extension == ".dae" || extension == ".zae" || extension == ".xml") return true;
    }
    std::error_code error;
    return std::filesystem::is_regular_file(text, error);
}

}  // namespace

nlohmann::ordered_json PoolFigures(const HostEngine& engine, int pool) {
    size_t vertices = 0, triangles = 0, surfaces = 0, materials = 0, animations = 0, tracks = 0, skins = 0;
    std::set<std::string> found, unreadable;
    for (const Orb_Channel* channel : engine.PoolChannels(pool)) {
        if (const auto* data = dynamic_cast<const VertexDataChannel*>(channel)) {
            vertices += data->GetVertices().size();
            triangles += data->GetIndices().size() / 3;
        } else if (const auto* texture = dynamic_cast<const TextureChannel*>(channel)) {
            if (!texture->GetFile().empty()) {
                (texture->FileFound() ? found : unreadable).insert(SystemSpelling(texture->GetFile()));
            }
        } else if (const auto* animation = dynamic_cast<const AnimationChannel*>(channel)) {
            ++animations;
            tracks += animation->GetTracks().size();
        } else if (dynamic_cast<const SkinnedMeshChannel*>(channel) != nullptr) {
            ++skins;
        } else if (dynamic_cast<const MaterialChannel*>(channel) != nullptr) {
            ++materials;
        } else if (dynamic_cast<const SurfaceChannel*>(channel) != nullptr) {
            ++surfaces;
        }
    }
    return {{"channels", engine.PoolChannels(pool).size()},
            {"surfaces", surfaces},
            {"materials", materials},
            {"vertices", vertices},
            {"triangles", triangles},
            {"skins", skins},
            {"animations", animations},
            {"tracks", tracks},
            {"textures", {{"found", found}, {"notOpened", unreadable}, {"missing", nlohmann::ordered_json::array()}}}};
}

nlohmann::ordered_json SplitMessage(const std::string& message, const std::string& scene) {
    // `colon` ends the file; a line number may follow it before ": ".
    auto split = [&](size_t colon) {
        nlohmann::ordered_json out{{"file", message.substr(0, colon)}, {"line", nullptr}, {"text", ""}};
        size_t digits = colon + 1;
        while (digits < message.size() && message[digits] >= '0' && message[digits] <= '9') ++digits;
        size_t text = colon + 1;
        if (digits > colon + 1 && message.compare(digits, 1, ":") == 0) {
            out["line"] = std::stoll(message.substr(colon + 1, digits - colon - 1));
            text = digits + 1;
        }
        if (message.compare(text, 1, " ") == 0) ++text;
        out["text"] = message.substr(std::min(message.size(), text));
        return out;
    };
    if (!scene.empty() && message.compare(0, scene.size(), scene) == 0 && message.compare(scene.size(), 1, ":") == 0) {
        return split(scene.size());
    }
    // Another document's report (a referenced one, an archive's root): a path before ":<line>:" or ": ".
    for (size_t colon = message.find(':'); colon != std::string::npos; colon = message.find(':', colon + 1)) {
        const bool ends = message.compare(colon, 2, ": ") == 0 ||
                          (colon + 1 < message.size() && message[colon + 1] >= '0' && message[colon + 1] <= '9');
        if (!ends) continue;
        if (NamesADocument(message.substr(0, colon))) return split(colon);
    }
    return {{"file", nullptr}, {"line", nullptr}, {"text", message}};
}

std::vector<std::string> ImagesNotFound(const std::vector<std::string>& messages) {
    static const std::string start = ": image \"", end = "\" not found";
    std::vector<std::string> files;
    std::set<std::string> seen;
    for (const std::string& message : messages) {
        const size_t from = message.find(start);
        if (from == std::string::npos) continue;
        const size_t to = message.find(end, from + start.size());
        if (to == std::string::npos) continue;
        std::string file = message.substr(from + start.size(), to - from - start.size());
        if (seen.insert(file).second) files.push_back(std::move(file));
    }
    return files;
}
