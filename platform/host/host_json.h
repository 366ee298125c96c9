#pragma once
// Helpers shared by the channel kinds' state texts and the pool dumps.

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/host/vexmoor.h"

namespace vexmoor_detail {

// The double written for a float: the shortest decimal that reads back as the same float, so a dump
// shows 0.2 and not 0.20000000298023224.
double StableNumber(float value);
// The same decimal as text, for the readable tree.
std::string FormatNumber(float value);

nlohmann::json FloatsJson(const float* values, int count);
nlohmann::json MatrixJson(const D3DXMATRIX& matrix);

// Compact JSON text; names from files may hold any bytes, so broken UTF-8 is replaced, not thrown.
std::string DumpText(const nlohmann::json& value, int indent = -1);

// A fixed-size character field that need not be terminated.
std::string BoundedText(const char* text, std::size_t capacity);

}  // namespace vexmoor_detail
