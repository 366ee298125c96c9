#pragma once
// Reading <source> elements through their accessors: one set of rules for geometry, skins and animation.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fcollada/fcd_load_context.h"

namespace fcd {

struct ColladaSourceData {
    // count * stride values: numbers for float_array and int_array, texts for the name arrays.
    std::vector<float> floats;
    std::vector<std::string> names;
    uint32_t stride = 1;
    size_t count = 0;
    bool holdsNames = false;
    bool isIdRef = false;  // IDREF_array: the names are element ids
};

// The largest stride an accessor may give: more values per element than anything reads.
inline constexpr uint64_t kMaxAccessorStride = 0xFFFF;

// Which values of an array of `total` values an accessor reads: `count` elements of `stride` values
// from `offset` on.
struct AccessorLayout {
    uint32_t stride = 1;
    uint64_t offset = 0;
    uint64_t count = 0;
};

// The accessor's stride, offset and count, by the same rules for every user: each a plain decimal
// (no sign); a stride that is not 1 .. kMaxAccessorStride makes the source unusable (false, after a
// report); an offset that is not a number reads as 0 and a count that is not one as everything the
// array holds, both reported; a count beyond the array is reported and cut to what it holds. No
// accessor reads every value, one per element.
bool ReadAccessor(const LoadContext& context, pugi::xml_node accessor, uint64_t total, AccessorLayout& out);

// The array a source's values come from: the one its accessor names; when that name is not found
// (a missing id or another document's) the source's only array, reported, or none; without a name
// the source's first number array, else its first name array.
pugi::xml_node SourceArray(const LoadContext& context, pugi::xml_node source, pugi::xml_node accessor);

bool IsNameArray(const char* elementName);
bool IsNumberArray(const char* elementName);

// A non-negative decimal attribute; `fallback` when absent, false when present but not a number.
bool ReadCount(pugi::xml_attribute attribute, uint64_t fallback, uint64_t& out);

// Fills `out` from a <source> element; false (after a report) when there is nothing readable.
// An accessor that claims more elements than its array holds is cut to what the array holds.
bool ReadColladaSource(const LoadContext& context, pugi::xml_node source, ColladaSourceData& out);

// The <source> an <input> names, or an empty node after a report.
pugi::xml_node FindInputSource(const LoadContext& context, pugi::xml_node input);

// Whitespace-separated tokens of a text.
std::vector<std::string> SplitNames(const char* text);

}  // namespace fcd
