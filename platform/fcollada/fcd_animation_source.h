#pragma once
// Reading <source> elements through their accessors, shared by the skin and animation stages.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fcollada/fcd_load_context.h"

// Own namespace: the loader core keeps helpers of its own in the same library.
namespace fcd_source {

struct ColladaSourceData {
    // count * stride values: numbers for float_array and int_array, texts for the name arrays.
    std::vector<float> floats;
    std::vector<std::string> names;
    uint32_t stride = 1;
    size_t count = 0;
    bool holdsNames = false;
    bool isIdRef = false;  // IDREF_array: the names are element ids
};

// Fills `out` from a <source> element; false (after a report) when there is nothing readable.
// An accessor that claims more elements than its array holds is cut to what the array holds.
bool ReadColladaSource(const LoadContext& context, pugi::xml_node source, ColladaSourceData& out);

// The <source> an <input> names, or an empty node after a report.
pugi::xml_node FindInputSource(const LoadContext& context, pugi::xml_node input);

// Whitespace-separated tokens of a text.
std::vector<std::string> SplitNames(const char* text);

// "#id" without its hash; other texts unchanged.
std::string_view StripUriHash(std::string_view uri);

}  // namespace fcd_source
