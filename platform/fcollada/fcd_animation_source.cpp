#include "platform/fcollada/fcd_animation_source.h"

#include <cctype>
#include <cstring>
#include <iterator>

namespace fcd_source {

namespace {

bool IsNameArray(const char* name) {
    return std::strcmp(name, "Name_array") == 0 || std::strcmp(name, "IDREF_array") == 0 ||
           std::strcmp(name, "SIDREF_array") == 0 || std::strcmp(name, "token_array") == 0;
}

bool IsNumberArray(const char* name) {
    return std::strcmp(name, "float_array") == 0 || std::strcmp(name, "int_array") == 0;
}

pugi::xml_node FirstArrayChild(pugi::xml_node source) {
    for (pugi::xml_node child : source.children()) {
        if (IsNameArray(child.name()) || IsNumberArray(child.name())) return child;
    }
    return {};
}

}  // namespace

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

std::string_view StripUriHash(std::string_view uri) { return !uri.empty() && uri.front() == '#' ? uri.substr(1) : uri; }

pugi::xml_node FindInputSource(const LoadContext& context, pugi::xml_node input) {
    const char* uri = input.attribute("source").value();
    pugi::xml_node source = context.FindById(uri);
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
    pugi::xml_node accessor = source.child("technique_common").child("accessor");
    pugi::xml_node array;
    if (accessor && accessor.attribute("source")) array = context.FindById(accessor.attribute("source").value());
    if (!array || !(IsNameArray(array.name()) || IsNumberArray(array.name()))) array = FirstArrayChild(source);
    if (!array) {
        context.Report(source, "source \"" + sourceId + "\" holds no readable array");
        return false;
    }

    std::vector<float> numbers;
    std::vector<std::string> names;
    size_t total = 0;
    if (IsNameArray(array.name())) {
        names = SplitNames(array.child_value());
        total = names.size();
        out.holdsNames = true;
        out.isIdRef = std::strcmp(array.name(), "IDREF_array") == 0;
    } else {
        if (!ParseFloatList(array.child_value(), numbers)) {
            context.Report(array, "source \"" + sourceId + "\" holds a value that is not a number");
        }
        total = numbers.size();
    }

    size_t stride = 1;
    size_t offset = 0;
    size_t count = total;
    if (accessor) {
        stride = accessor.attribute("stride").as_ullong(1);
        offset = accessor.attribute("offset").as_ullong(0);
        if (stride == 0 || stride > 1024) {
            context.Report(accessor, "source \"" + sourceId + "\" has an unusable stride");
            return false;
        }
        const size_t available = total > offset ? (total - offset) / stride : 0;
        count = accessor.attribute("count") ? accessor.attribute("count").as_ullong(0) : available;
        if (count > available) {
            context.Report(accessor, "source \"" + sourceId + "\": the accessor asks for " + std::to_string(count) +
                                         " elements, the array holds " + std::to_string(available));
            count = available;
        }
    }

    out.stride = static_cast<uint32_t>(stride);
    out.count = count;
    const size_t used = count * stride;
    if (used == 0) return true;
    if (out.holdsNames) {
        out.names.assign(std::make_move_iterator(names.begin() + static_cast<std::ptrdiff_t>(offset)),
                         std::make_move_iterator(names.begin() + static_cast<std::ptrdiff_t>(offset + used)));
    } else {
        out.floats.assign(numbers.begin() + static_cast<std::ptrdiff_t>(offset),
                          numbers.begin() + static_cast<std::ptrdiff_t>(offset + used));
    }
    return true;
}

}  // namespace fcd_source
