#pragma once
// Fixed-size character fields of the host's records.

#include <cstddef>
#include <cstring>

// Copies at most capacity - 1 characters of `text` (none when it is null), always terminates, and zeroes
// the rest of the field, so that no stale bytes reach the host.
inline void CopyBounded(char* field, size_t capacity, const char* text) {
    if (capacity == 0) return;
    size_t length = 0;
    if (text != nullptr) {
        while (length + 1 < capacity && text[length] != '\0') ++length;
        std::memcpy(field, text, length);
    }
    std::memset(field + length, 0, capacity - length);
}
