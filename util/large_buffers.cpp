// The mechanics behind util/large_buffers.h: huge-page mappings, arenas, and giving pages back.

#include "util/large_buffers.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/mman.h>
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
// Arenas where the system offers reserving address space. Under AddressSanitizer they are kept, with the
// parts no list holds marked unreadable, so that the sanitised tests run them too.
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
namespace {

#if defined(__linux__)
// `whole` bytes (a multiple of a huge page) of fresh address space starting on a huge-page boundary,
// mapped private and anonymous with `flags` besides; null when there is none.
void* MapAligned(size_t whole, int flags) {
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

// A mapping of its own for `bytes` (at least a huge page), starting on a huge-page boundary and advised to
// take huge pages: all of it with `wholeLastPage`, else its whole huge pages only, the rest staying in
// small pages of which only the used ones are ever resident. Null when the system has none to give.
void* MapHuge(size_t bytes, bool wholeLastPage) {
#if LARGE_BUFFERS_HUGE_MAPPINGS
    if (bytes < kHugePage || bytes > SIZE_MAX - 2 * kHugePage) return nullptr;
    const size_t whole = RoundUp(bytes, kHugePage);
    void* aligned = MapAligned(whole, 0);
    if (aligned == nullptr) return nullptr;
    (void)madvise(aligned, wholeLastPage ? whole : RoundDown(bytes, kHugePage), MADV_HUGEPAGE);
    return aligned;
#else
    (void)bytes;
    (void)wholeLastPage;
    return nullptr;
#endif
}

void UnmapHuge(void* data, size_t bytes) {
#if LARGE_BUFFERS_HUGE_MAPPINGS
    munmap(data, RoundUp(bytes, kHugePage));
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace

// ---- arenas -----------------------------------------------------------------------------------------
//
// A list's storage is recognised as an arena's when it is freed, by the address range it lies in: the
// table of open regions is the one state shared by all lists of the process. It has external linkage on
// purpose: the document library, the host stand-in and the plug-in each link this code, and one table
// must answer for storage any of them gave.

struct ArenaRegion {
    uintptr_t base = 0;  // 0: the slot is free
    size_t size = 0;     // reserved bytes
    size_t used = 0;     // bytes given out so far
    size_t holders = 0;  // the open arena and every list given storage here and not yet freed
};

// Lists are aligned to cache lines; under AddressSanitizer each is followed by an unreadable line, so that
// reading past its end is caught as it is elsewhere.
constexpr size_t kArenaAlign = 64;
constexpr size_t kArenaRegions = 16;
std::mutex g_arenaMutex;
std::atomic<size_t> g_arenasInUse{0};
ArenaRegion g_arenaRegions[kArenaRegions];

namespace {

// With the mutex held, when the last holder is gone.
void Drop(ArenaRegion& region) {
#if LARGE_BUFFERS_ARENAS
    // The sanitizer's marks outlive the mapping: whatever is mapped here next (a library, the heap) must
    // not read as poisoned.
    ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<void*>(region.base), region.size);
    munmap(reinterpret_cast<void*>(region.base), region.size);
#endif
    region = ArenaRegion{};
    g_arenasInUse.fetch_sub(1, std::memory_order_release);
}

// Storage for `bytes` from the region an open arena holds; null when it has no room left.
void* Give(void* arena, size_t bytes) {
    auto* region = static_cast<ArenaRegion*>(arena);
    std::lock_guard<std::mutex> lock(g_arenaMutex);
    const size_t redZone = LARGE_BUFFERS_SANITIZED ? kArenaAlign : 0;
    if (region->base == 0 || bytes > region->size - region->used) return nullptr;
    const size_t taken = RoundUp(bytes + redZone, kArenaAlign);
    if (taken > region->size - region->used) return nullptr;
    void* at = reinterpret_cast<void*>(region->base + region->used);
    region->used += taken;
    ++region->holders;
    ASAN_UNPOISON_MEMORY_REGION(at, bytes);
    return at;
}

// Takes back storage an arena gave (true), or says it is not an arena's (false).
bool TakeBack(const void* data, size_t bytes) {
    if (g_arenasInUse.load(std::memory_order_acquire) == 0) return false;
    const auto at = reinterpret_cast<uintptr_t>(data);
    std::lock_guard<std::mutex> lock(g_arenaMutex);
    for (ArenaRegion& region : g_arenaRegions) {
        if (region.base == 0 || at < region.base || at - region.base >= region.size) continue;
        ASAN_POISON_MEMORY_REGION(data, bytes);
        if (--region.holders == 0) Drop(region);
        return true;
    }
    return false;
}

}  // namespace

void Arena::Open(size_t bytes) {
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
    std::lock_guard<std::mutex> lock(g_arenaMutex);
    for (ArenaRegion& slot : g_arenaRegions) {
        if (slot.base != 0) continue;
        slot = ArenaRegion{reinterpret_cast<uintptr_t>(mapped), size, 0, 1};
        g_arenasInUse.fetch_add(1, std::memory_order_release);
        region_ = &slot;
        return;
    }
    ASAN_UNPOISON_MEMORY_REGION(mapped, size);
    munmap(mapped, size);
#else
    (void)bytes;
#endif
}

void Arena::Close() {
    if (region_ == nullptr) return;
    std::lock_guard<std::mutex> lock(g_arenaMutex);
    auto* region = static_cast<ArenaRegion*>(region_);
    if (--region->holders == 0) Drop(*region);
    region_ = nullptr;
}

// ---- storage -----------------------------------------------------------------------------------------

bool MapsHuge(size_t bytes) {
#if LARGE_BUFFERS_HUGE_MAPPINGS && !LARGE_BUFFERS_SANITIZED
    return bytes >= kHugePage;
#else
    (void)bytes;
    return false;
#endif
}

bool ArenasOffered() { return LARGE_BUFFERS_ARENAS != 0; }

bool HugePagesOffered() {
#if LARGE_BUFFERS_HUGE_MAPPINGS
    // Read once: whether transparent huge pages are turned off for the whole system.
    static const bool offered = [] {
        const int file = open("/sys/kernel/mm/transparent_hugepage/enabled", O_RDONLY | O_CLOEXEC);
        if (file < 0) return false;
        char text[128];
        const ssize_t got = read(file, text, sizeof text - 1);
        close(file);
        if (got <= 0) return false;
        text[got] = 0;
        return std::strstr(text, "[never]") == nullptr;
    }();
    return offered;
#else
    return false;
#endif
}

void* Allocate(size_t bytes, const Placement& placement) {
    if (placement.arena != nullptr) {
        if (void* given = Give(placement.arena, bytes)) return given;
    }
    if (!MapsHuge(bytes)) return ::operator new(bytes);
    void* mapped = MapHuge(bytes, placement.wholeLastPage || bytes % kHugePage == 0);
    if (mapped == nullptr) throw std::bad_alloc();
    return mapped;
}

void Free(void* data, size_t bytes) noexcept {
    if (data == nullptr) return;
    if (TakeBack(data, bytes)) return;
    if (MapsHuge(bytes)) UnmapHuge(data, bytes);
    else ::operator delete(data);
}

bool TakesWholeHugePages(size_t bytes) {
    if (!MapsHuge(kHugePage) || bytes > SIZE_MAX - kHugePage) return false;
    const size_t whole = RoundUp(bytes, kHugePage);
    return whole - bytes <= bytes / 4;
}

bool Block::Allocate(size_t bytes) {
    Release();
    try {
        data_ = static_cast<char*>(large_buffers::Allocate(bytes, Placement{}));
    } catch (const std::bad_alloc&) {
        return false;
    }
    bytes_ = bytes;
    return true;
}

void Block::Release() noexcept {
    if (data_ != nullptr) Free(data_, bytes_);
    data_ = nullptr;
    bytes_ = 0;
}

// ---- pages -----------------------------------------------------------------------------------------

void AdviseHugePages(const void* data, size_t bytes) {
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

void PopulatePages(void* data, size_t bytes) {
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

void PopulateSmallPages(void* data, size_t bytes, size_t storageBytes) {
    // Populating holds the process's lock on its mappings for as long as it runs, and a second thread's
    // first allocations wait for it: the huge pages are left to come in at their first touch.
    if (!MapsHuge(storageBytes) || !HugePagesOffered()) {
        PopulatePages(data, bytes);
        return;
    }
    const size_t huge = RoundDown(storageBytes, kHugePage);
    if (bytes > huge) PopulatePages(static_cast<char*>(data) + huge, bytes - huge);
}

void DiscardPages(void* data, size_t bytes, size_t page) {
#if defined(__linux__) && defined(MADV_DONTNEED)
    const auto begin = reinterpret_cast<uintptr_t>(data);
    const uintptr_t first = RoundUp(begin, page);
    const uintptr_t last = RoundDown(begin + bytes, page);
    if (data != nullptr && last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
#else
    (void)data;
    (void)bytes;
    (void)page;
#endif
}

size_t DiscardPage(size_t storageBytes) { return MapsHuge(storageBytes) ? kHugePage : kPage; }

}  // namespace large_buffers
