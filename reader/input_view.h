#pragma once
// One input of a polygon group as its corners are read: its index list and its source's values,
// looked up once for all corners. Triangulation reads positions through it, corner reading every input.

#include <cstddef>
#include <cstdint>

class FCDGeometryPolygonsInput;

struct InputView {
    const uint32_t* indices = nullptr;
    size_t indexCount = 0;
    const float* data = nullptr;  // null when the source has no values to read
    uint32_t stride = 0;
    size_t valueCount = 0;

    InputView() = default;
    explicit InputView(const FCDGeometryPolygonsInput* input);

    // The element of corner p, `width` components at most, missing components zero; false when the
    // corner has no index or its index no element.
    bool Read(size_t p, uint32_t width, float out[3]) const { return p < indexCount && ReadAt(indices[p], width, out); }
    // The same for an index already known: missing components zero.
    bool ReadAt(uint32_t index, uint32_t width, float out[3]) const {
        out[0] = out[1] = out[2] = 0.0f;
        if (data == nullptr || index >= valueCount) return false;
        const float* element = data + static_cast<size_t>(index) * stride;
        for (uint32_t c = 0; c < width && c < stride; ++c) out[c] = element[c];
        return true;
    }
    // How many elements can be read: none without values.
    size_t Readable() const { return data == nullptr ? 0 : valueCount; }
};
