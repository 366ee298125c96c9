#pragma once
// The list type of the import's large lists: a std::vector whose storage may come from a huge-page mapping
// or an arena (util/large_buffers.h says how storage is placed, and who may place it). Lists of this type
// are ordinary vectors to everyone who only fills and reads them; only the allocator differs.

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <vector>

namespace large_buffers {

// Where one allocation takes its storage from.
struct Placement {
    // The open arena to take storage from while it has room (Arena::Here), or null.
    void* arena = nullptr;
    // For storage of a huge page or more: its last, partly used huge page is advised to be huge too,
    // which costs memory for the part not used but one trap instead of one per small page.
    bool wholeLastPage = false;
};

// Storage for `bytes` as placed (std::bad_alloc when there is none); Free takes back storage of any
// placement, given the same size.
void* Allocate(size_t bytes, const Placement& placement);
void Free(void* data, size_t bytes) noexcept;

// An allocator whose placement applies to the allocations it makes; every allocator frees what any
// other gave, so lists may trade storage freely. Copies of a list start with the plain placement.
template <class T>
struct Allocator {
    using value_type = T;
    using is_always_equal = std::true_type;

    Placement placement;

    Allocator() = default;
    explicit Allocator(const Placement& where) : placement(where) {}
    template <class U>
    Allocator(const Allocator<U>& other) noexcept : placement(other.placement) {}

    T* allocate(size_t count) {
        if (count > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(Allocate(count * sizeof(T), placement));
    }
    void deallocate(T* data, size_t count) noexcept { Free(data, count * sizeof(T)); }
    Allocator select_on_container_copy_construction() const { return Allocator(); }
    template <class U>
    bool operator==(const Allocator<U>&) const noexcept {
        return true;
    }
    template <class U>
    bool operator!=(const Allocator<U>&) const noexcept {
        return false;
    }
};

template <class T>
using Vector = std::vector<T, Allocator<T>>;

}  // namespace large_buffers
