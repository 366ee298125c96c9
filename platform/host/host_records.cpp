#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include "platform/host/host_json.h"
#include "platform/host/vexmoor.h"

namespace {

constexpr GUID kUnsetGuid{0x11111111, 0x1111, 0x1111, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11}};

}  // namespace

bool operator==(const GUID& a, const GUID& b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

bool operator<(const GUID& a, const GUID& b) {
    if (std::tie(a.Data1, a.Data2, a.Data3) != std::tie(b.Data1, b.Data2, b.Data3)) {
        return std::tie(a.Data1, a.Data2, a.Data3) < std::tie(b.Data1, b.Data2, b.Data3);
    }
    return std::memcmp(a.Data4, b.Data4, sizeof a.Data4) < 0;
}

std::string GuidToString(const GUID& guid) {
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  static_cast<unsigned>(guid.Data1), static_cast<unsigned>(guid.Data2),
                  static_cast<unsigned>(guid.Data3), guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                  guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

ChannelType::ChannelType() : guid(kUnsetGuid), secondGuid(kUnsetGuid), kindFlag(0), reserved1(0), version(0) {
    std::memset(name, 0, sizeof name);
    std::memset(reserved0, 0, sizeof reserved0);
}

ChildCreation::ChildCreation() : childIndex(-1), flag0(0), flag1(0), reservedInt0(0), reservedInt1(1) {
    std::memset(childName, 0, sizeof childName);
    std::memset(reserved, 0, sizeof reserved);
}

PublicCallInfo::PublicCallInfo() : flag0(0), value0(0), flag1(0), value1(0) {
    std::memset(channelName, 0, sizeof channelName);
    std::memset(poolName, 0, sizeof poolName);
    std::memset(reserved0, 0, sizeof reserved0);
    std::memset(reserved1, 0, sizeof reserved1);
}

namespace vexmoor_detail {

double StableNumber(float value) {
    char text[32];
    auto [end, error] = std::to_chars(text, text + sizeof text - 1, value);
    if (error != std::errc()) {
        return value;
    }
    *end = 0;
    return std::strtod(text, nullptr);
}

std::string FormatNumber(float value) {
    char text[32];
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : std::string("?");
}

nlohmann::json FloatsJson(const float* values, int count) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
        list.push_back(StableNumber(values[i]));
    }
    return list;
}

nlohmann::json MatrixJson(const D3DXMATRIX& matrix) { return FloatsJson(&matrix.m[0][0], 16); }

std::string DumpText(const nlohmann::json& value, int indent) {
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string BoundedText(const char* text, std::size_t capacity) {
    if (text == nullptr) {
        return {};
    }
    const void* end = std::memchr(text, 0, capacity);
    return std::string(text, end ? static_cast<const char*>(end) - text : capacity);
}

}  // namespace vexmoor_detail
