#pragma once
// Large buffers on transparent huge pages. Importing a big document fills a few arrays of hundreds of
// megabytes once, front to back; with 4 kB pages the first touch of each page (a fault, and in virtual
// machines a shadow-table update) costs more than the parsing. Header-only, so that every layer can use it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

// Huge-page mappings of our own where the system offers them; lists and blocks use them except under
// AddressSanitizer, where they stay on the ordinary heap so that reads past their ends are caught.
#if defined(__linux__) && defined(MADV_HUGEPAGE)
#define LARGE_BUFFERS_HUGE_MAPPINGS 1
#else
#define LARGE_BUFFERS_HUGE_MAPPINGS 0
#endif
#if defined(__SANITIZE_ADDRESS__)
#define LARGE_BUFFERS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LARGE_BUFFERS_SANITIZED 1
#endif
#endif
#if !defined(LARGE_BUFFERS_SANITIZED)
#define LARGE_BUFFERS_SANITIZED 0
#endif
// Arenas (see Arena) where the system offers reserving address space. Under AddressSanitizer they are
// kept, with the parts no list holds marked unreadable, so that the sanitised tests run them too.
#if defined(__linux__)
#define LARGE_BUFFERS_ARENAS 1
#else
#define LARGE_BUFFERS_ARENAS 0
#endif
#if LARGE_BUFFERS_SANITIZED && defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
#if !defined(ASAN_POISON_MEMORY_REGION)
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

namespace large_buffers {

inline constexpr size_t kHugePage = size_t{2} << 20;
inline constexpr size_t kPage = 4096;

// While ReserveFilledWhole gives a list storage: the bytes its caller expects to bring in after it
// (kNotWhole otherwise). See MapHuge.
inline constexpr size_t kNotWhole = SIZE_MAX;
inline thread_local size_t t_wholeAfter = kNotWhole;

// Whether lists and blocks of this size live in mappings of their own (MapHuge, UnmapHuge).
inline constexpr bool MapsHuge(size_t bytes);

// `at` rounded down and up to a multiple of `unit` (a power of two).
inline uintptr_t RoundDown(uintptr_t at, size_t unit) { return at & ~(uintptr_t{unit} - 1); }
inline uintptr_t RoundUp(uintptr_t at, size_t unit) { return RoundDown(at + unit - 1, unit); }

// Advises huge pages for the 2 MB-aligned middle of [data, data + bytes), memory the caller owns and has
// not touched yet. Only a hint: it changes no content and failure is harmless.
inline void AdviseHugePages(const void* data, size_t bytes) {
#if LARGE_BUFFERS_HUGE_MAPPINGS
    if (data == nullptr || bytes < 2 * kHugePage) return;
    const auto begin = reinterpret_cast<uintptr_t>(data);
    const uintptr_t first = RoundUp(begin, kHugePage);
    const uintptr_t last = RoundDown(begin + bytes, kHugePage);
    if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

template <class T>
struct Allocator;

// Brings in now the pages of [data, data + bytes) not yet present, in one call: a first touch of each
// small page costs a trap of its own (dear in virtual machines), this costs one for all of them. For
// memory the caller owns and is about to fill; only where the system offers it.
inline void PopulatePages(const void* data, size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    const auto begin = reinterpret_cast<uintptr_t>(data);
    const uintptr_t first = RoundUp(begin, kPage);
    const uintptr_t last = RoundDown(begin + bytes, kPage);
    if (data != nullptr && last > first)
        (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)bytes;
#endif
}

// reserve() that advises huge pages when the list gets fresh storage (lists on Allocator have them
// already).
template <class T, class A>
void Reserve(std::vector<T, A>& list, size_t count) {
    if (count <= list.capacity()) return;
    list.reserve(count);
    if constexpr (!std::is_same_v<A, Allocator<T>>)
        AdviseHugePages(list.data() + list.size(), (list.capacity() - list.size()) * sizeof(T));
}

// Reserve for `count` elements that the caller will fill (a count bounded by what fills it, such as the
// text read into the list), with the storage brought in at once.
template <class T, class A>
void ReserveFilled(std::vector<T, A>& list, size_t count) {
    if (count <= list.capacity()) return;
    Reserve(list, count);
    PopulatePages(list.data() + list.size(), (count - list.size()) * sizeof(T));
}

#if defined(__linux__)
// The start of a small system file, ended by a zero byte; false when it cannot be read.
inline bool ReadSystemFile(const char* path, char (&text)[128]) {
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    const ssize_t got = read(file, text, sizeof text - 1);
    close(file);
    if (got <= 0) return false;
    text[got] = 0;
    return true;
}
#endif

// Whether `bytes` more resident memory, with room for one huge page more, leave the process below the
// highest resident size it has had (unknown: no).
inline bool BelowPeak(size_t bytes) {
#if defined(__linux__)
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return false;
    const size_t peak = static_cast<size_t>(usage.ru_maxrss) * 1024;
    char text[128];
    if (!ReadSystemFile("/proc/self/statm", text)) return false;
    // "size resident ...", in pages.
    const char* p = text;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p != ' ') return false;
    size_t pages = 0;
    for (++p; *p >= '0' && *p <= '9'; ++p) pages = pages * 10 + static_cast<size_t>(*p - '0');
    const size_t resident = pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return bytes <= SIZE_MAX - resident - kHugePage && resident + bytes + kHugePage <= peak;
#else
    (void)bytes;
    return false;
#endif
}

// ReserveFilled for a list that may take whole huge pages where the process stays below its peak with
// it and the `after` bytes its caller expects to bring in while the list is held: the last huge page of
// storage of a huge page or more (MapHuge), or one huge page for a list of a few hundred kilobytes.
// Small pages cost far more to bring in than huge ones (see MapHuge); the peak is what limits an import.
template <class T, class A>
void ReserveFilledWhole(std::vector<T, A>& list, size_t count, size_t after = 0) {
    if (count <= list.capacity()) return;
    if constexpr (std::is_same_v<A, Allocator<T>>) {
        // Storage of a huge page or more is always a mapping of its own, so a list's size alone says
        // where its storage is: the list is made a huge page (and a few bytes) long. Those few bytes
        // stay in a small page.
        if (count <= SIZE_MAX / sizeof(T) && !MapsHuge(count * sizeof(T)) && MapsHuge(kHugePage) &&
            count * sizeof(T) >= kHugePage / 8 && BelowPeak(kHugePage + after)) {
            ReserveFilled(list, (kHugePage + sizeof(T) - 1) / sizeof(T));
            return;
        }
    }
    struct Flag {
        explicit Flag(size_t after) { t_wholeAfter = after; }
        ~Flag() { t_wholeAfter = kNotWhole; }
    } flag(after);
    ReserveFilled(list, count);
}

#if defined(__linux__)
// `whole` bytes (a multiple of a huge page) of fresh address space starting on a huge-page boundary,
// mapped private and anonymous with `flags` besides; null when there is none.
inline void* MapAligned(size_t whole, int flags) {
    void* mapped = mmap(nullptr, whole + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | flags, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    // Keep the huge-page-aligned run of `whole` bytes and give back the rest.
    const auto begin = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = RoundUp(begin, kHugePage);
    if (aligned > begin) munmap(mapped, aligned - begin);
    const uintptr_t end = begin + whole + kHugePage;
    if (end > aligned + whole) munmap(reinterpret_cast<void*>(aligned + whole), end - (aligned + whole));
    return reinterpret_cast<void*>(aligned);
}
#endif

// Memory of its own for `bytes` (at least a huge page's worth): starts on a huge-page boundary and is
// advised to use huge pages. Null when the system has none to give or offers no such mapping, and for
// fewer bytes. UnmapHuge gives it back.
//
// The last huge page, partly used, would be resident whole once touched; in small pages only what is
// used is. But a small page costs far more to bring in (a fault and, in virtual machines, a shadow-table
// entry each; measured here: 1.5 ms per MB against 0.02 for huge pages, even after populating them). So
// for a list given storage by ReserveFilledWhole, the last one is a huge page too where that leaves the
// process below its peak (BelowPeak), counting what the caller brings in after.
inline void* MapHuge(size_t bytes) {
#if LARGE_BUFFERS_HUGE_MAPPINGS
    if (bytes < kHugePage || bytes > SIZE_MAX - 2 * kHugePage) return nullptr;
    const size_t whole = RoundUp(bytes, kHugePage);
    void* aligned = MapAligned(whole, 0);
    if (aligned == nullptr) return nullptr;
    const bool lastWhole = whole == bytes || (t_wholeAfter != kNotWhole && BelowPeak(whole + t_wholeAfter));
    (void)madvise(aligned, lastWhole ? whole : RoundDown(bytes, kHugePage), MADV_HUGEPAGE);
    return aligned;
#else
    (void)bytes;
    return nullptr;
#endif
}

inline void UnmapHuge(void* data, size_t bytes) {
#if LARGE_BUFFERS_HUGE_MAPPINGS
    munmap(data, RoundUp(bytes, kHugePage));
#else
    (void)data;
    (void)bytes;
#endif
}

// Gives the whole pages of `page` bytes (a power of two, at least kPage) inside [data, data + bytes) back
// to the system: memory the caller owns and no longer reads. They read as zero bytes afterwards. Only
// where the system offers it; elsewhere nothing. Giving back part of a huge page splits it into small
// pages, which costs far more than the memory is worth for the moment an import runs: storage on huge
// pages gives back whole ones (DiscardPage).
inline void DiscardPages(void* data, size_t bytes, size_t page = kPage) {
#if defined(__linux__) && defined(MADV_DONTNEED)
    const auto begin = reinterpret_cast<uintptr_t>(data);
    const uintptr_t first = RoundUp(begin, page);
    const uintptr_t last = RoundDown(begin + bytes, page);
    if (data != nullptr && last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
#else
    (void)data;
    (void)bytes;
#endif
}

// The pages in which to give back parts of storage of this many bytes on Allocator or Block.
inline constexpr size_t DiscardPage(size_t bytes) { return MapsHuge(bytes) ? kHugePage : kPage; }

inline constexpr bool MapsHuge(size_t bytes) {
#if LARGE_BUFFERS_HUGE_MAPPINGS && !LARGE_BUFFERS_SANITIZED
    return bytes >= kHugePage;
#else
    (void)bytes;
    return false;
#endif
}

// Arenas: address space from which lists are given storage one after the other (see Arena). A list's
// storage is recognised when it is freed by the address range it lies in.
namespace arena_detail {

struct Region {
    uintptr_t base = 0;  // 0: the slot is free
    size_t size = 0;     // reserved bytes
    size_t used = 0;     // bytes given out so far
    size_t holders = 0;  // the open arena and every list given storage here and not yet freed
};

// Lists are aligned to cache lines; under AddressSanitizer each is followed by an unreadable line, so
// that reading past its end is caught as it is elsewhere.
inline constexpr size_t kAlign = 64;
inline constexpr size_t kRegions = 16;
inline std::mutex g_mutex;
inline std::atomic<size_t> g_inUse{0};  // slots holding a region
inline Region g_regions[kRegions];
// The region the lists reserved on this thread take storage from, while ReserveIn runs.
inline thread_local Region* t_giving = nullptr;

// With g_mutex held, when the last holder is gone.
inline void Drop(Region& region) {
#if LARGE_BUFFERS_ARENAS
    munmap(reinterpret_cast<void*>(region.base), region.size);
#endif
    region = Region{};
    g_inUse.fetch_sub(1, std::memory_order_release);
}

// Storage for `bytes` from `region`; null when it has no room left.
inline void* Give(Region* region, size_t bytes) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const size_t redZone = LARGE_BUFFERS_SANITIZED ? kAlign : 0;
    const size_t room = region->size - region->used;
    if (region->base == 0 || bytes > room) return nullptr;
    const size_t taken = RoundUp(bytes + redZone, kAlign);
    if (taken > room) return nullptr;
    void* at = reinterpret_cast<void*>(region->base + region->used);
    region->used += taken;
    ++region->holders;
    ASAN_UNPOISON_MEMORY_REGION(at, bytes);
    return at;
}

// Takes back storage given by an arena (true), or says it is not an arena's (false).
inline bool TakeBack(const void* data, size_t bytes) {
    if (g_inUse.load(std::memory_order_acquire) == 0) return false;
    const auto at = reinterpret_cast<uintptr_t>(data);
    std::lock_guard<std::mutex> lock(g_mutex);
    for (Region& region : g_regions) {
        if (region.base == 0 || at < region.base || at - region.base >= region.size) continue;
        ASAN_POISON_MEMORY_REGION(data, bytes);
        if (--region.holders == 0) Drop(region);
        return true;
    }
    return false;
}

}  // namespace arena_detail

// Address space for lists that are filled at about the same time and freed together, such as a
// document's float arrays: each list reserved through ReserveIn takes the next part of it. Lists of a few
// hundred kilobytes then share huge pages, where each would otherwise take a huge page of its own or
// bring in small pages one by one (see MapHuge for what that costs). Only address space is reserved:
// memory is taken as the lists fill it. It is given back once the arena is closed and every list that
// took storage from it is freed; a list freed before that leaves its pages in place until then.
class Arena {
public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() { Close(); }

    // Reserves `bytes` of address space (closing what was open); not open afterwards when the system
    // has none to give or offers no arenas.
    void Open(size_t bytes) {
        Close();
#if LARGE_BUFFERS_ARENAS
        if (bytes == 0 || bytes > SIZE_MAX / 2 - 2 * kHugePage) return;
        const size_t size = RoundUp(bytes, kHugePage);
        void* mapped = MapAligned(size, MAP_NORESERVE);
        if (mapped == nullptr) return;
#if LARGE_BUFFERS_HUGE_MAPPINGS
        (void)madvise(mapped, size, MADV_HUGEPAGE);
#endif
        ASAN_POISON_MEMORY_REGION(mapped, size);
        std::lock_guard<std::mutex> lock(arena_detail::g_mutex);
        for (arena_detail::Region& slot : arena_detail::g_regions) {
            if (slot.base != 0) continue;
            slot = arena_detail::Region{reinterpret_cast<uintptr_t>(mapped), size, 0, 1};
            arena_detail::g_inUse.fetch_add(1, std::memory_order_release);
            region_ = &slot;
            return;
        }
        munmap(mapped, size);
#endif
    }

    // No more lists take storage from it.
    void Close() {
        if (region_ == nullptr) return;
        std::lock_guard<std::mutex> lock(arena_detail::g_mutex);
        if (--region_->holders == 0) arena_detail::Drop(*region_);
        region_ = nullptr;
    }

    bool IsOpen() const { return region_ != nullptr; }

private:
    template <class T, class A>
    friend void ReserveIn(Arena& arena, std::vector<T, A>& list, size_t count, bool filled);
    arena_detail::Region* region_ = nullptr;
};

// An allocator for lists that grow large: storage MapsHuge takes is its own huge-page mapping (out of
// memory when none can be had), anything smaller comes from operator new. Stateless: all are equal.
template <class T>
struct Allocator {
    using value_type = T;
    Allocator() = default;
    template <class U>
    Allocator(const Allocator<U>&) noexcept {}

    T* allocate(size_t count) {
        if (count > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
        if (arena_detail::t_giving != nullptr) {
            if (void* given = arena_detail::Give(arena_detail::t_giving, count * sizeof(T)))
                return static_cast<T*>(given);
        }
        if (!MapsHuge(count * sizeof(T))) return std::allocator<T>().allocate(count);
        void* mapped = MapHuge(count * sizeof(T));
        if (mapped == nullptr) throw std::bad_alloc();
        return static_cast<T*>(mapped);
    }
    void deallocate(T* data, size_t count) noexcept {
        if (arena_detail::TakeBack(data, count * sizeof(T))) return;
        if (MapsHuge(count * sizeof(T))) UnmapHuge(data, count * sizeof(T));
        else std::allocator<T>().deallocate(data, count);
    }
    template <class U>
    bool operator==(const Allocator<U>&) const noexcept {
        return true;
    }
};

// A list on that allocator.
template <class T>
using Vector = std::vector<T, Allocator<T>>;

// Gives a list's storage back: clear() keeps it, and so does assigning {} (that assigns an empty
// initializer list).
template <class List>
void FreeStorage(List& list) {
    List().swap(list);
}

// Whether the system gives huge pages to mappings advised to take them (transparent huge pages not
// turned off). Read once.
inline bool HugePagesOffered() {
#if LARGE_BUFFERS_HUGE_MAPPINGS
    static const bool offered = [] {
        char text[128];
        return ReadSystemFile("/sys/kernel/mm/transparent_hugepage/enabled", text) &&
               std::strstr(text, "[never]") == nullptr;
    }();
    return offered;
#else
    return false;
#endif
}

// PopulatePages for the first `bytes` of storage of `storageBytes` from Allocator or Block, about to be
// filled: only its small pages. A huge page comes in whole at its first touch, in one trap; populating
// holds the process's lock on its mappings for as long as it runs, and a second thread's first
// allocations waited for it (about a millisecond for 10 MB here, and far longer when the machine is slow
// to give memory).
inline void PopulateSmallPages(void* data, size_t bytes, size_t storageBytes) {
    if (!MapsHuge(storageBytes) || !HugePagesOffered()) {
        PopulatePages(data, bytes);
        return;
    }
    const size_t huge = RoundDown(storageBytes, kHugePage);
    if (bytes > huge) PopulatePages(static_cast<char*>(data) + huge, bytes - huge);
}

// Reserve (or ReserveFilled, when `filled`) for a list on Allocator whose storage, when it is below a
// huge page, is taken from `arena` while it has room (bigger lists are mappings of their own anyway).
template <class T, class A>
void ReserveIn(Arena& arena, std::vector<T, A>& list, size_t count, bool filled) {
    if (count <= list.capacity()) return;
    struct Giving {
        explicit Giving(arena_detail::Region* region) { arena_detail::t_giving = region; }
        ~Giving() { arena_detail::t_giving = nullptr; }
    };
    const bool fromArena = std::is_same_v<A, Allocator<T>> && arena.region_ != nullptr &&
                           count <= SIZE_MAX / sizeof(T) && count * sizeof(T) < kHugePage;
    Giving giving(fromArena ? arena.region_ : nullptr);
    if (filled) ReserveFilled(list, count);
    else Reserve(list, count);
}

// Bytes owned in one block, on Allocator's storage but not cleared first (what is not yet touched costs
// nothing).
class Block {
public:
    Block() = default;
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    Block(Block&& other) noexcept { *this = std::move(other); }
    Block& operator=(Block&& other) noexcept {
        if (this != &other) {
            Free();
            data_ = std::exchange(other.data_, nullptr);
            bytes_ = std::exchange(other.bytes_, 0);
        }
        return *this;
    }
    ~Block() { Free(); }

    // Replaces what is held by `bytes` new, uninitialised bytes; false (and nothing held) when memory
    // runs out.
    bool Allocate(size_t bytes) {
        Free();
        try {
            data_ = Allocator<char>().allocate(bytes);
        } catch (const std::bad_alloc&) {
            return false;
        }
        bytes_ = bytes;
        return true;
    }

    char* data() const { return data_; }
    size_t size() const { return bytes_; }

private:
    void Free() {
        if (data_ != nullptr) Allocator<char>().deallocate(data_, bytes_);
        data_ = nullptr;
        bytes_ = 0;
    }

    char* data_ = nullptr;
    size_t bytes_ = 0;
};

}  // namespace large_buffers
