#include "platform/fcollada/fcd_source.h"

#include <cctype>
#include <cstring>
#include <iterator>

#include "platform/fcollada/fcd_stages.h"

namespace fcd {

namespace {

// The source's only array child (of any kind), or null when it has none or several.
pugi::xml_node OnlyArray(pugi::xml_node source) {
    pugi::xml_node only;
    for (const pugi::xml_node child : source.children()) {
        const std::string_view name = child.name();
        if (name.size() < 6 || name.substr(name.size() - 6) != "_array") continue;
        if (only) return {};
        only = child;
    }
    return only;
}

bool IsReadableArray(pugi::xml_node node) { return IsNameArray(node.name()) || IsNumberArray(node.name()); }

}  // namespace

bool IsNameArray(const char* name) {
    return std::strcmp(name, "Name_array") == 0 || std::strcmp(name, "IDREF_array") == 0 ||
           std::strcmp(name, "SIDREF_array") == 0 || std::strcmp(name, "token_array") == 0;
}

bool IsNumberArray(const char* name) {
    return std::strcmp(name, "float_array") == 0 || std::strcmp(name, "int_array") == 0;
}

bool ReadCount(pugi::xml_attribute attribute, uint64_t fallback, uint64_t& out) {
    out = fallback;
    if (!attribute) return true;
    return fcd::ReadPlainCount(attribute.value(), out);
}

pugi::xml_node SourceArray(const LoadContext& context, pugi::xml_node source, pugi::xml_node accessor) {
    if (const pugi::xml_attribute arrayUri = accessor.attribute("source")) {
        const pugi::xml_node named = context.FindById(arrayUri.value(), accessor);
        if (named && IsReadableArray(named)) return named;
        if (!named) {
            // Exporters that misspell the reference still hold the data beside the accessor.
            const pugi::xml_node own = OnlyArray(source);
            if (own && IsReadableArray(own)) {
                context.Report(accessor, "array \"" + std::string(arrayUri.value()) + "\" not found, reading \"" +
                                             own.attribute("id").value() + "\" of the same source");
                return own;
            }
            context.Report(accessor, "array \"" + std::string(arrayUri.value()) + "\" not found");
            return {};
        }
    }
    pugi::xml_node names;
    for (const pugi::xml_node child : source.children()) {
        if (IsNumberArray(child.name())) return child;
        if (!names && IsNameArray(child.name())) names = child;
    }
    return names;
}

bool ReadAccessor(const LoadContext& context, pugi::xml_node accessor, uint64_t total, AccessorLayout& out) {
    out = AccessorLayout{};
    out.count = total;
    if (!accessor) return true;
    uint64_t stride = 1;
    if (!ReadCount(accessor.attribute("stride"), 1, stride) || stride < 1 || stride > kMaxAccessorStride) {
        context.Report(accessor, "accessor stride is not a positive number");
        return false;
    }
    out.stride = static_cast<uint32_t>(stride);
    if (!ReadCount(accessor.attribute("offset"), 0, out.offset)) {
        context.Report(accessor, "accessor offset is not a number");
        out.offset = 0;
    }
    const uint64_t available = total > out.offset ? (total - out.offset) / stride : 0;
    if (!ReadCount(accessor.attribute("count"), available, out.count)) {
        context.Report(accessor, "accessor count is not a number");
        out.count = available;
    }
    if (out.count > available) {
        context.Report(accessor, "accessor reads " + std::to_string(out.count) + " elements from an array that holds " +
                                     std::to_string(available));
        out.count = available;
    }
    return true;
}

std::vector<std::string> SplitNames(const char* text) {
    std::vector<std::string> out;
    if (text == nullptr) return out;
    const char* p = text;
    while (*p != '\0') {
        while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
        const char* start = p;
        while (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p))) ++p;
        if (p != start) out.emplace_back(start, p);
    }
    return out;
}

pugi::xml_node FindInputSource(const LoadContext& context, pugi::xml_node input) {
    const char* uri = input.attribute("source").value();
    pugi::xml_node source = context.FindById(uri, input);
    if (!source || std::strcmp(source.name(), "source") != 0) {
        context.Report(
            input, std::string("input ") + input.attribute("semantic").value() + " names no source: \"" + uri + "\"");
        return {};
    }
    return source;
}

bool ReadColladaSource(const LoadContext& context, pugi::xml_node source, ColladaSourceData& out) {
    out = ColladaSourceData{};
    const std::string sourceId = source.attribute("id").value();
    const pugi::xml_node accessor = source.child("technique_common").child("accessor");
    const pugi::xml_node array = SourceArray(context, source, accessor);
    if (!array) {
        context.Report(source, "source \"" + sourceId + "\" holds no readable array");
        return false;
    }

    large_buffers::Vector<float> numbers;
    std::vector<std::string> names;
    size_t total = 0;
    if (IsNameArray(array.name())) {
        names = SplitNames(array.child_value());
        total = names.size();
        out.holdsNames = true;
        out.isIdRef = std::strcmp(array.name(), "IDREF_array") == 0;
    } else {
        const char* text = array.child_value();
        if (!context.ReadFloatArray(text, std::strlen(text), 0, numbers) &&
            !context.ReadFloatArrayAgain(array, text, numbers)) {
            context.Report(array, "source \"" + sourceId + "\" holds a value that is not a number");
        }
        total = numbers.size();
    }

    AccessorLayout layout;
    if (!ReadAccessor(context, accessor, total, layout)) return false;
    out.stride = layout.stride;
    out.count = static_cast<size_t>(layout.count);
    const auto offset = static_cast<std::ptrdiff_t>(layout.offset);
    const auto used = static_cast<std::ptrdiff_t>(layout.count * layout.stride);
    if (used == 0) return true;
    if (out.holdsNames) {
        out.names.assign(std::make_move_iterator(names.begin() + offset),
                         std::make_move_iterator(names.begin() + offset + used));
    } else {
        out.floats.assign(numbers.begin() + offset, numbers.begin() + offset + used);
    }
    return true;
}

}  // namespace fcd
