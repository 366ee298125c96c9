#pragma once
// Storage for the import's large lists. Importing a big document fills a few arrays of hundreds of
// megabytes once, front to back; with small pages the first touch of each page (a fault, and in virtual
// machines a shadow-table update) costs more than the parsing. So large lists live in huge-page mappings
// of their own where the system offers them, and lists filled together can share huge pages through an
// arena. How storage is placed is decided by whoever reserves it and passed with that one reservation;
// the mechanics are in large_buffers.cpp. Where the system offers none of this, lists are ordinary heap
// storage. This header is for the code that places, populates and gives back storage (the document
// loader, the reader's and the builder's large lists, the host's mesh storage); headers that only hand
// such lists around take util/large_list.h.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/large_list.h"

namespace large_buffers {

inline constexpr size_t kHugePage = size_t{2} << 20;
inline constexpr size_t kPage = 4096;

// `at` rounded down and up to a multiple of `unit` (a power of two).
inline constexpr uintptr_t RoundDown(uintptr_t at, size_t unit) { return at & ~(uintptr_t{unit} - 1); }
inline constexpr uintptr_t RoundUp(uintptr_t at, size_t unit) { return RoundDown(at + unit - 1, unit); }

// Whether storage of this many bytes is a huge-page mapping of its own (never under AddressSanitizer,
// which then watches every list on the ordinary heap).
bool MapsHuge(size_t bytes);
// Whether the system gives huge pages to mappings advised to take them, and offers arenas.
bool HugePagesOffered();
bool ArenasOffered();

// Advises huge pages for the huge-page-aligned middle of memory the caller owns and has not touched.
void AdviseHugePages(const void* data, size_t bytes);
// Brings in the pages of [data, data + bytes) not yet present in one call, for memory the caller owns
// and is about to fill; PopulateSmallPages only the small pages of storage of `storageBytes` (a huge
// page comes in whole at its first touch anyway).
void PopulatePages(void* data, size_t bytes);
void PopulateSmallPages(void* data, size_t bytes, size_t storageBytes);
// Gives the whole pages of `page` bytes inside [data, data + bytes) back to the system: memory the
// caller owns, may write, and no longer reads. They read as zero bytes afterwards. DiscardPage is the
// page to use for storage of `storageBytes` from Allocate: giving back part of a huge page would split it.
void DiscardPages(void* data, size_t bytes, size_t page = kPage);
size_t DiscardPage(size_t storageBytes);

// Gives a list's storage back: clear() keeps it, and so does assigning {}.
template <class List>
void FreeStorage(List& list) {
    List().swap(list);
}

// reserve() that advises huge pages for fresh storage of an ordinary list (lists on Allocator have
// them already).
template <class T, class A>
void Reserve(std::vector<T, A>& list, size_t count) {
    if (count <= list.capacity()) return;
    list.reserve(count);
    if constexpr (!std::is_same_v<A, Allocator<T>>)
        AdviseHugePages(list.data() + list.size(), (list.capacity() - list.size()) * sizeof(T));
}

// Reserve for `count` elements that the caller is about to fill (a count bounded by what fills it),
// with the storage brought in at once.
template <class T, class A>
void ReserveFilled(std::vector<T, A>& list, size_t count) {
    if (count <= list.capacity()) return;
    Reserve(list, count);
    PopulatePages(list.data() + list.size(), (count - list.size()) * sizeof(T));
}

// Reserve (as ReserveFilled) for a table of at least `count` elements whose size is free, such as a hash
// table's slots; returns the count it takes. A table of some hundred kilobytes or more fills whole huge
// pages: the elements more cost only their clearing, where the small pages of a table on the heap would
// cost a fault each.
inline constexpr size_t kWholeTableFrom = size_t{256} << 10;
template <class T, class A>
size_t ReserveTable(std::vector<T, A>& list, size_t count) {
    if (count >= kWholeTableFrom / sizeof(T) && count <= SIZE_MAX / sizeof(T) - kHugePage)
        count = static_cast<size_t>(RoundUp(count * sizeof(T), kHugePage) / sizeof(T));
    ReserveFilled(list, count);
    return count;
}

// Gives back the storage of elements [first, first + count) of a list (as far as its storage reaches),
// which the caller may write and no longer reads: the whole pages inside, of the size its storage takes
// (see DiscardPage). They read as zero afterwards.
template <class T, class A>
void GiveBack(std::vector<T, A>& list, size_t first, size_t count) {
    const size_t capacity = list.capacity();
    if (first >= capacity) return;
    if (count > capacity - first) count = capacity - first;
    DiscardPages(list.data() + first, count * sizeof(T), DiscardPage(capacity * sizeof(T)));
}

// Shortens a list to its first `count` elements in place; where its storage is a mapping of its own,
// the pages past them go back, as a shorter copy's would have.
template <class T, class A>
void ShrinkInPlace(std::vector<T, A>& list, size_t count) {
    list.resize(count);
    const size_t bytes = list.capacity() * sizeof(T);
    if (MapsHuge(bytes)) DiscardPages(list.data() + count, bytes - count * sizeof(T), DiscardPage(bytes));
}

// Reserve for `count` elements placed as said, the list keeping its own allocator for later growth:
// the placement holds for this storage only.
template <class T>
void ReservePlaced(Vector<T>& list, size_t count, const Placement& placement, bool filled) {
    if (count <= list.capacity()) return;
    Vector<T> placed{Allocator<T>(placement)};
    placed.reserve(count);
    placed.insert(placed.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    // All allocators are equal and are not swapped: the storage trades places, the placement stays.
    list.swap(placed);
    if (filled) PopulatePages(list.data() + list.size(), (count - list.size()) * sizeof(T));
}

// Whether a list of `bytes` takes whole huge pages, its last one included: where that costs at most a
// quarter more memory than the list needs. A list of a few hundred kilobytes just below a huge page
// takes one; others keep small pages for the part of their storage beyond the last whole huge page.
bool TakesWholeHugePages(size_t bytes);

// ReserveFilled for a list that is filled once front to back (see TakesWholeHugePages).
template <class T>
void ReserveFilledWhole(Vector<T>& list, size_t count) {
    if (count <= list.capacity() || count > SIZE_MAX / sizeof(T)) return ReserveFilled(list, count);
    const size_t bytes = count * sizeof(T);
    if (!TakesWholeHugePages(bytes)) return ReserveFilled(list, count);
    if (bytes < kHugePage) count = (kHugePage + sizeof(T) - 1) / sizeof(T);
    Placement whole;
    whole.wholeLastPage = true;
    ReservePlaced(list, count, whole, true);
}

// Address space for lists that are filled at about the same time and freed together, such as a
// document's float arrays: each list reserved through ReserveIn takes the next part of it, so that lists
// of a few hundred kilobytes share huge pages where each would otherwise take one of its own or bring in
// small pages one by one. Only address space is reserved; memory is taken as the lists fill it. It is
// given back once the arena is closed and every list that took storage from it is freed.
class Arena {
public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() { Close(); }

    // Reserves `bytes` of address space (closing what was open); not open afterwards when the system
    // has none to give or offers no arenas.
    void Open(size_t bytes);
    // No more lists take storage from it.
    void Close();
    bool IsOpen() const { return region_ != nullptr; }
    // The placement of a list below a huge page taken from this arena (the plain one when it is closed).
    Placement Here() const {
        Placement here;
        here.arena = region_;
        return here;
    }

private:
    void* region_ = nullptr;
};

// Reserve (or ReserveFilled, when `filled`) with storage from `arena` while it has room, for a list
// below a huge page (bigger lists are mappings of their own anyway).
template <class T>
void ReserveIn(const Arena& arena, Vector<T>& list, size_t count, bool filled) {
    if (count <= list.capacity()) return;
    if (!arena.IsOpen() || count > SIZE_MAX / sizeof(T) || count * sizeof(T) >= kHugePage) {
        return filled ? ReserveFilled(list, count) : Reserve(list, count);
    }
    ReservePlaced(list, count, arena.Here(), filled);
}

// Bytes owned in one block, from Allocate but not cleared first (what is not touched costs nothing).
class Block {
public:
    Block() = default;
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    Block(Block&& other) noexcept { *this = std::move(other); }
    Block& operator=(Block&& other) noexcept {
        if (this != &other) {
            Release();
            data_ = std::exchange(other.data_, nullptr);
            bytes_ = std::exchange(other.bytes_, 0);
        }
        return *this;
    }
    ~Block() { Release(); }

    // Replaces what is held by `bytes` new, uninitialised bytes; false (and nothing held) when memory
    // runs out.
    bool Allocate(size_t bytes);

    char* data() const { return data_; }
    size_t size() const { return bytes_; }

private:
    void Release() noexcept;

    char* data_ = nullptr;
    size_t bytes_ = 0;
};

}  // namespace large_buffers
