// Text helpers shared by the loading stages: number lists, matrices, URIs and extra data.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/fcollada/fcd_stages.h"

namespace {

using fcd::IsSpace;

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

inline bool IsDigit(char c) { return static_cast<unsigned>(c - '0') < 10u; }

// The common decimal form ([-]digits[.digits][e[+-]digits], at most 19 significant digits, a small
// exponent) converted exactly as from_chars does: the decimal is at most 2^53 and the power of ten is
// exact in double, so one double operation rounds it correctly; rounding that to float gives from_chars'
// result unless the double sits exactly halfway between two floats, which is left to from_chars, as is
// every other form. Returns the end of the number, or null for "not handled here".
const char* ParseDecimalFloat(const char* p, float& value) {
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const bool negative = *p == '-';
    if (negative) ++p;
    uint64_t mantissa = 0;
    int digits = 0;    // significant digits taken into the mantissa
    int exponent = 0;  // power of ten applying to the mantissa
    bool any = false;
    while (*p == '0') ++p, any = true;
    for (; IsDigit(*p); ++p, any = true) {
        if (++digits > 19) return nullptr;
        mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
    }
    if (*p == '.') {
        ++p;
        if (!IsDigit(*p)) return nullptr;
        if (mantissa == 0) {
            for (; *p == '0'; ++p) --exponent;
        }
        for (; IsDigit(*p); ++p) {
            if (++digits > 19) return nullptr;
            mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
            --exponent;
        }
        any = true;
    }
    if (!any) return nullptr;
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        const bool negativeExponent = *q == '-';
        if (*q == '-' || *q == '+') ++q;
        if (!IsDigit(*q)) return nullptr;
        int written = 0;
        for (; IsDigit(*q); ++q) {
            if (written > 1000) return nullptr;
            written = written * 10 + (*q - '0');
        }
        exponent += negativeExponent ? -written : written;
        p = q;
    }
    if (mantissa == 0) {
        value = negative ? -0.0f : 0.0f;
        return p;
    }
    if (mantissa > (uint64_t{1} << 53) || exponent < -22 || exponent > 22) return nullptr;
    double number = static_cast<double>(mantissa);
    number = exponent < 0 ? number / kPowers[-exponent] : number * kPowers[exponent];
    // Outside float's normal range (subnormal, or overflowing) from_chars decides.
    if (number < 0x1p-126 || number > 0x1.fffffep127) return nullptr;
    uint64_t bits;
    std::memcpy(&bits, &number, sizeof bits);
    // A double with 52 fraction bits against float's 23: the 29 bits dropped are exactly one half.
    if ((bits & ((uint64_t{1} << 29) - 1)) == (uint64_t{1} << 28)) return nullptr;
    value = static_cast<float>(negative ? -number : number);
    return p;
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

template <class List>
bool ParseFloats(const char* text, List& out) {
    if (!text) return true;
    // Float arrays are most of a large document: numbers are read straight from the text, with no
    // length pass first; from_chars gets the token alone when the decimal form is not the common one.
    for (const char* p = SkipSpace(text); *p != 0; p = SkipSpace(p)) {
        p = SkipPlus(p);
        float value = 0.0f;
        const char* next = ParseDecimalFloat(p, value);
        if (next == nullptr) {
            const char* last = p;
            while (*last != 0 && !IsSpace(*last)) ++last;
            const auto result = std::from_chars(p, last, value);
            if (result.ec != std::errc()) return false;
            next = result.ptr;
        }
        if (*next != 0 && !IsSpace(*next)) return false;
        out.push_back(value);
        p = next;
    }
    return true;
}

// A number token [first, last) that from_chars reads but finds beyond float's range (exporters write
// doubles: "-2.874394e-051"): one that would round to zero reads as a zero of its sign, one that would
// overflow as the largest float of its sign. False for anything else.
bool ParseBeyondFloatToken(const char* first, const char* last, float& value) {
    const char* p = first < last ? SkipPlus(first) : first;
    float unused = 0.0f;
    const auto result = std::from_chars(p, last, unused);
    if (result.ec != std::errc::result_out_of_range || result.ptr != last) return false;
    // The number's order of magnitude: digits before the point (from the first that is not zero), or
    // minus the zeros after it, plus the exponent; above zero it overflows.
    const bool negative = *p == '-';
    if (negative) ++p;
    int64_t magnitude = 0;
    bool significant = false;
    for (; IsDigit(*p); ++p) {
        if (significant || *p != '0') significant = true, ++magnitude;
    }
    if (*p == '.') {
        for (++p; IsDigit(*p); ++p) {
            if (significant) continue;
            if (*p == '0') {
                --magnitude;
            } else {
                significant = true;
            }
        }
    }
    int64_t exponent = 0;
    if (*p == 'e' || *p == 'E') {
        ++p;
        const bool negativeExponent = *p == '-';
        if (*p == '-' || *p == '+') ++p;
        // Past a million the sign alone decides.
        for (; IsDigit(*p); ++p) exponent = std::min<int64_t>(exponent * 10 + (*p - '0'), 1000000);
        if (negativeExponent) exponent = -exponent;
    }
    const bool overflows = magnitude + exponent > 0;
    value = overflows ? std::numeric_limits<float>::max() : 0.0f;
    if (negative) value = -value;
    return true;
}

// What a lenient reading met: the first number written with a decimal comma, and how many numbers were
// beyond float's range.
struct LenientFinds {
    const char* firstComma = nullptr;
    size_t beyondFloat = 0;
};

// A float list in which numbers may be written with a decimal comma or lie beyond float's range.
// Slower than ParseFloats (each token is found before it is read): only lists that failed there come
// here.
template <class List>
bool ParseFloatsLeniently(const char* text, List& out, LenientFinds& finds) {
    if (!text) return true;
    for (const char* p = SkipSpace(text); *p != 0; p = SkipSpace(p)) {
        const char* last = p;
        while (*last != 0 && !IsSpace(*last)) ++last;
        float value = 0.0f;
        if (!ParseFloatToken(p, last, value)) {
            if (ParseDecimalCommaToken(p, last, value)) {
                if (finds.firstComma == nullptr) finds.firstComma = p;
            } else if (ParseBeyondFloatToken(p, last, value)) {
                ++finds.beyondFloat;
            } else {
                return false;
            }
        }
        out.push_back(value);
        p = last;
    }
    return true;
}

// The leading number of a text as FUStringConversion::ToFloat reads it; `decimalComma` tells whether it
// was written with one, `beyondFloat` whether it lay beyond float's range.
float LeadingFloat(const char* text, bool& decimalComma, bool& beyondFloat) {
    decimalComma = false;
    beyondFloat = false;
    if (!text) return 0.0f;
    const char* p = SkipSpace(text);
    const char* last = p;
    while (*last != 0 && !IsSpace(*last)) ++last;
    float value = 0.0f;
    if (ParseDecimalCommaToken(p, last, value)) {
        decimalComma = true;
        return value;
    }
    if (ParseBeyondFloatToken(p, last, value)) {
        beyondFloat = true;
        return value;
    }
    p = SkipPlus(p);
    const auto result = std::from_chars(p, p + std::strlen(p), value);
    return result.ec == std::errc() ? value : 0.0f;
}

void NoteDecimalComma(const LoadContext& context, pugi::xml_node at, const char* token) {
    if (token == nullptr || context.decimalCommaReported) return;
    context.decimalCommaReported = true;
    const char* end = token;
    while (*end != 0 && !IsSpace(*end)) ++end;
    context.Report(at,
                   "numbers are written with a decimal comma (\"" + std::string(token, end) + "\"); read as decimals");
}

}  // namespace

bool ParseDecimalCommaToken(const char* first, const char* last, float& value) {
    // Longer than any number a float can tell apart.
    constexpr ptrdiff_t kLongest = 64;
    if (last - first < 3 || last - first >= kLongest) return false;
    const char* comma = nullptr;
    for (const char* p = first; p < last; ++p) {
        if (*p == '.') return false;
        if (*p != ',') continue;
        if (comma != nullptr) return false;
        comma = p;
    }
    if (comma == nullptr || comma == first || comma + 1 == last || !IsDigit(comma[-1]) || !IsDigit(comma[1])) {
        return false;
    }
    char written[kLongest];
    const size_t length = static_cast<size_t>(last - first);
    std::memcpy(written, first, length);
    written[comma - first] = '.';
    written[length] = 0;
    return ParseFloatToken(written, written + length, value);
}

namespace {

void NoteBeyondFloat(const LoadContext& context, pugi::xml_node at, const char* text, size_t count) {
    if (count == 0) return;
    // A text read twice (a source several users read) counts once.
    if (!context.beyondFloatTexts.emplace(text, count).second) return;
    if (!context.firstBeyondFloat) context.firstBeyondFloat = at;
    context.beyondFloatCount += count;
}

template <class List>
bool ReadLeniently(const LoadContext& context, pugi::xml_node at, const char* text, List& out) {
    LenientFinds finds;
    const bool ok = ParseFloatsLeniently(text, out, finds);
    NoteDecimalComma(context, at, finds.firstComma);
    if (ok) NoteBeyondFloat(context, at, text, finds.beyondFloat);
    return ok;
}

}  // namespace

bool LoadContext::ReadFloatList(pugi::xml_node at, const char* text, std::vector<float>& out) const {
    const size_t start = out.size();
    if (ParseFloatList(text, out)) return true;
    out.resize(start);
    return ReadLeniently(*this, at, text, out);
}

bool LoadContext::ReadFloatArrayAgain(pugi::xml_node at, const char* text, large_buffers::Vector<float>& out) const {
    out.clear();
    return ReadLeniently(*this, at, text, out);
}

void LoadContext::ReportBeyondFloat() const {
    if (beyondFloatCount == 0) return;
    Report(firstBeyondFloat, std::to_string(beyondFloatCount) +
                                 (beyondFloatCount == 1 ? " number lies" : " numbers lie") +
                                 " beyond single precision: below its range read as 0, above it as the largest "
                                 "float of their sign");
}

float LoadContext::ReadLeadingFloat(pugi::xml_node at, const char* text) const {
    bool decimalComma = false, beyondFloat = false;
    const float value = LeadingFloat(text, decimalComma, beyondFloat);
    if (decimalComma) NoteDecimalComma(*this, at, fcd::Trim(text).data());
    if (beyondFloat) NoteBeyondFloat(*this, at, text, 1);
    return value;
}

bool ParseFloatList(const char* text, std::vector<float>& out) { return ParseFloats(text, out); }
bool ParseFloatList(const char* text, large_buffers::Vector<float>& out) { return ParseFloats(text, out); }

const char* ParseCommonFloat(const char* p, float& value) { return ParseDecimalFloat(SkipPlus(p), value); }

bool ParseFloatToken(const char* first, const char* last, float& value) {
    const char* p = first < last ? SkipPlus(first) : first;
    const char* next = ParseDecimalFloat(p, value);
    if (next == nullptr) {
        const auto result = std::from_chars(p, last, value);
        if (result.ec != std::errc()) return false;
        next = result.ptr;
    }
    return next == last;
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
    bool decimalComma = false, beyondFloat = false;
    return LeadingFloat(text, decimalComma, beyondFloat);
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
    // "other.dae#id" names another document (see FindExternalEntity).
    if (uri.find('#') != std::string_view::npos) return {};
    return uri;
}

}  // namespace fcd
