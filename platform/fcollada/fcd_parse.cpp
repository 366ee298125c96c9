// Text helpers shared by the loading stages: number lists, matrices, URIs and extra data.

#include <charconv>
#include <cstring>

#include "platform/fcollada/fcd_core_load.h"

namespace {

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline const char* SkipSpace(const char* p) {
    while (IsSpace(*p)) ++p;
    return p;
}

// from_chars takes no leading '+', which xs:float and xs:int allow.
inline const char* SkipPlus(const char* p) { return *p == '+' ? p + 1 : p; }

template <class T, class Parse>
bool ParseList(const char* text, std::vector<T>& out, Parse parse) {
    if (!text) return true;
    const char* end = text + std::strlen(text);
    const char* p = SkipSpace(text);
    while (p < end) {
        T value{};
        const auto [next, error] = parse(SkipPlus(p), end, value);
        if (error != std::errc() || (next < end && !IsSpace(*next))) return false;
        out.push_back(value);
        p = SkipSpace(next);
    }
    return true;
}

void ParseExtraNode(pugi::xml_node element, FCDENode& node, int depth) {
    node.name = element.name();
    node.content = std::string(fcd::Trim(element.child_value()));
    for (const pugi::xml_attribute attribute : element.attributes()) {
        node.attributes.emplace_back(attribute.name(), attribute.value());
    }
    // Deeper levels are dropped: no tool writes them, and the walk stays bounded.
    if (depth >= fcd::kMaxExtraDepth) return;
    for (const pugi::xml_node child : element.children()) {
        if (child.type() != pugi::node_element) continue;
        auto childNode = std::make_unique<FCDENode>();
        ParseExtraNode(child, *childNode, depth + 1);
        node.children.push_back(std::move(childNode));
    }
}

}  // namespace

bool ParseFloatList(const char* text, std::vector<float>& out) {
    return ParseList(text, out, [](const char* first, const char* last, float& value) {
        const auto result = std::from_chars(first, last, value);
        return std::pair{result.ptr, result.ec};
    });
}

bool ParseUIntList(const char* text, std::vector<uint32_t>& out) {
    return ParseList(text, out, [](const char* first, const char* last, uint32_t& value) {
        const auto result = std::from_chars(first, last, value);
        return std::pair{result.ptr, result.ec};
    });
}

bool ParseIntList(const char* text, std::vector<int32_t>& out) {
    return ParseList(text, out, [](const char* first, const char* last, int32_t& value) {
        const auto result = std::from_chars(first, last, value);
        return std::pair{result.ptr, result.ec};
    });
}

FMMatrix44 MatrixFromColladaValues(const float* values16) {
    FMMatrix44 matrix;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) matrix.m[r][c] = values16[c * 4 + r];
    }
    return matrix;
}

FCDExtra* ParseExtra(pugi::xml_node parent, std::unique_ptr<FCDExtra>& out) {
    if (!out) out = std::make_unique<FCDExtra>();
    for (const pugi::xml_node extra : parent.children("extra")) {
        const char* typeName = extra.attribute("type").value();
        FCDEType* type = out->FindType(typeName);
        if (!type) {
            auto created = std::make_unique<FCDEType>();
            created->name = typeName;
            type = created.get();
            out->types.push_back(std::move(created));
        }
        for (const pugi::xml_node technique : extra.children("technique")) {
            auto node = std::make_unique<FCDETechnique>();
            ParseExtraNode(technique, *node, 0);
            node->name = technique.attribute("profile").value();
            type->techniques.push_back(std::move(node));
        }
    }
    return out.get();
}

float FUStringConversion::ToFloat(const char* text) {
    if (!text) return 0.0f;
    const char* p = SkipPlus(SkipSpace(text));
    float value = 0.0f;
    const auto result = std::from_chars(p, p + std::strlen(p), value);
    return result.ec == std::errc() ? value : 0.0f;
}

namespace fcd {

std::string_view Trim(std::string_view text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && IsSpace(text[first])) ++first;
    while (last > first && IsSpace(text[last - 1])) --last;
    return text.substr(first, last - first);
}

void ReadIdAndName(pugi::xml_node element, FCDEntity& entity) {
    entity.daeId = element.attribute("id").value();
    const pugi::xml_attribute name = element.attribute("name");
    entity.name = name ? name.value() : entity.daeId;
}

std::string_view LocalId(std::string_view uri) {
    uri = Trim(uri);
    if (uri.empty()) return {};
    if (uri[0] == '#') return uri.substr(1);
    // "other.dae#id" names another document, which is never opened.
    if (uri.find('#') != std::string_view::npos) return {};
    return uri;
}

}  // namespace fcd
