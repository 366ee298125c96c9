// The document's asset record and its images, with image URIs turned into file names.

#include <cctype>
#include <cmath>
#include <cstring>

#include "platform/fcollada/fcd_stages.h"

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool StartsWithDrive(std::string_view path) {
    return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

// A scheme other than file: ("http://...") is left as it is.
bool HasForeignScheme(std::string_view uri) {
    const size_t colon = uri.find("://");
    if (colon == std::string_view::npos || colon < 2) return false;
    for (size_t i = 0; i < colon; ++i) {
        const char c = uri[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return !StartsWithNoCase(uri, "file");
}

// Backslash separators; "." and ".." segments folded into the rooted prefix (drive, UNC or root).
std::string NormalizeWindowsPath(const std::string& path) {
    size_t prefixLength = 0;
    std::string prefix;
    if (StartsWithDrive(path)) {
        prefix = path.substr(0, 2);
        prefixLength = 2;
        if (path.size() > 2 && IsSeparator(path[2])) {
            prefix += '\\';
            prefixLength = 3;
        }
    } else if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        prefix = "\\\\";
        prefixLength = 2;
    } else if (!path.empty() && IsSeparator(path[0])) {
        prefix = "\\";
        prefixLength = 1;
    }
    const bool rooted = !prefix.empty() && (prefix.back() == '\\');
    std::vector<std::string_view> segments;
    const std::string_view rest = std::string_view(path).substr(prefixLength);
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = start;
        while (end < rest.size() && !IsSeparator(rest[end])) ++end;
        const std::string_view segment = rest.substr(start, end - start);
        if (segment == "..") {
            if (!segments.empty() && segments.back() != "..") {
                segments.pop_back();
            } else if (!rooted) {
                segments.push_back(segment);
            }
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    std::string out = prefix;
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) out += '\\';
        out += segments[i];
    }
    return out;
}

void LoadImage(LoadContext& context, pugi::xml_node element) {
    auto image = std::make_unique<FCDImage>();
    fcd::ReadIdAndName(element, *image);
    const pugi::xml_node initFrom = element.child("init_from");
    // 1.4.1 writes the URI as the element's text, 1.5 inside <ref>.
    const pugi::xml_node ref = initFrom.child("ref");
    const std::string_view uri = fcd::Trim(ref ? ref.child_value() : initFrom.child_value());
    if (!uri.empty()) image->filename = fcd::ResolveImagePath(uri, context.documentFolder);
    image->documentFolder = context.documentFolder;
    image->archiveFolder = context.document->unpackedFolder;
    ParseExtra(element, image->extra);
    context.document->images.Add(std::move(image));
}

bool ParseUpAxis(std::string_view text, FMVector3& axis) {
    if (text == "X_UP") {
        axis = {1, 0, 0};
    } else if (text == "Y_UP") {
        axis = {0, 1, 0};
    } else if (text == "Z_UP") {
        axis = {0, 0, 1};
    } else {
        return false;
    }
    return true;
}

}  // namespace

namespace fcd {

namespace {

// The URI's file path, decoded and rooted at the folder when relative; false for another scheme.
bool LocalPathOf(std::string_view uri, const std::string& documentFolder, std::string& path) {
    path = PercentDecode(Trim(uri));
    if (HasForeignScheme(path)) return false;
    if (StartsWithNoCase(path, "file:")) {
        path.erase(0, 5);
        if (path.size() >= 3 && IsSeparator(path[0]) && IsSeparator(path[1]) && IsSeparator(path[2])) {
            path.erase(0, 2);  // file:///C:/x or file:///usr/x: an empty authority
        } else if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
            path.erase(0, 2);  // file://C:/x, or a relative path written after file://
        }
    }
    if (path.size() >= 3 && IsSeparator(path[0]) && StartsWithDrive(std::string_view(path).substr(1))) {
        path.erase(0, 1);
    }
    const bool absolute = StartsWithDrive(path) || (!path.empty() && IsSeparator(path[0]));
    if (!absolute) path = documentFolder + path;
    return true;
}

}  // namespace

std::string ResolveImagePath(std::string_view uri, const std::string& documentFolder) {
    std::string path;
    if (!LocalPathOf(uri, documentFolder, path)) return path;
    return NormalizeWindowsPath(path);
}

bool ResolveDocumentPath(std::string_view uri, const std::string& documentFolder, std::string& path) {
    if (!LocalPathOf(uri, documentFolder, path)) return false;
    path = NormalizeWindowsPath(path);
#if !defined(_WIN32)
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
#endif
    return true;
}

FCDImage* FindOrLoadImage(LoadContext& context, std::string_view id) {
    if (id.empty()) return nullptr;
    const std::string key(id);
    if (FCDImage* image = context.document->images.FindDaeId(key)) return image;
    const pugi::xml_node element = context.FindById("#" + key);
    if (!element || std::strcmp(element.name(), "image") != 0) return nullptr;
    LoadImage(context, element);
    return context.document->images.FindDaeId(key);
}

namespace {

// The unit and up axis an <asset> declares, over what `into` already holds. A unit that is not a
// finite positive length is reported and declares nothing, so the enclosing one (or 1 m) stays.
void ReadUnitAndUpAxis(const LoadContext& context, pugi::xml_node element, FCDAsset& into) {
    if (const pugi::xml_node unit = element.child("unit")) {
        const pugi::xml_attribute meter = unit.attribute("meter");
        const float value = meter ? context.ReadLeadingFloat(unit, meter.value()) : 1.0f;
        if (std::isfinite(value) && value > 0.0f) {
            into.hasUnits = true;
            into.unitInMeters = value;
        } else {
            context.Report(unit, "unit with an invalid meter value");
        }
    }
    if (const pugi::xml_node upAxis = element.child("up_axis")) {
        if (ParseUpAxis(Trim(upAxis.child_value()), into.upAxis)) {
            into.hasUpAxis = true;
        } else {
            context.Report(upAxis, "unknown up axis");
        }
    }
}

}  // namespace

void LoadAsset(LoadContext& context) {
    FCDAsset& asset = *context.document->asset;
    const pugi::xml_node element = context.root.child("asset");
    if (!element) return;
    for (const pugi::xml_node contributor : element.children("contributor")) {
        auto record = std::make_unique<FCDAssetContributor>();
        record->authoringTool = std::string(Trim(contributor.child_value("authoring_tool")));
        asset.contributors.push_back(std::move(record));
    }
    ReadUnitAndUpAxis(context, element, asset);
}

const FCDAsset* EnclosedAsset(LoadContext& context, pugi::xml_node element, const FCDAsset* enclosing) {
    const pugi::xml_node own = element.child("asset");
    if (!own || (!own.child("unit") && !own.child("up_axis"))) return enclosing;
    auto asset = std::make_unique<FCDAsset>();
    if (enclosing != nullptr) {
        asset->hasUnits = enclosing->hasUnits;
        asset->unitInMeters = enclosing->unitInMeters;
        asset->hasUpAxis = enclosing->hasUpAxis;
        asset->upAxis = enclosing->upAxis;
    }
    ReadUnitAndUpAxis(context, own, *asset);
    if (!asset->hasUnits && !asset->hasUpAxis) return enclosing;
    context.document->localAssets.push_back(std::move(asset));
    return context.document->localAssets.back().get();
}

const FCDAsset* AssetAround(LoadContext& context, pugi::xml_node element) {
    // Elements other than nodes sit a few levels below <COLLADA>: outermost first.
    std::vector<pugi::xml_node> chain;
    for (pugi::xml_node at = element; at && at != context.root; at = at.parent()) chain.push_back(at);
    const FCDAsset* asset = nullptr;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) asset = EnclosedAsset(context, *it, asset);
    return asset;
}

namespace {

template <class Entity>
void AssignAssets(LoadContext& context, FCDLibrary<Entity>& library) {
    for (const auto& entity : library.entities) {
        if (entity->daeId.empty()) continue;
        const pugi::xml_node element = context.FindById("#" + entity->daeId);
        if (element) entity->asset = AssetAround(context, element);
    }
}

}  // namespace

void AssignEntityAssets(LoadContext& context) {
    FCDocument& document = *context.document;
    AssignAssets(context, document.geometries);
    AssignAssets(context, document.controllers);
    AssignAssets(context, document.lights);
    AssignAssets(context, document.cameras);
}

void LoadImageLibrary(LoadContext& context) {
    for (const pugi::xml_node library : context.root.children("library_images")) {
        for (const pugi::xml_node element : library.children("image")) LoadImage(context, element);
    }
}

}  // namespace fcd
