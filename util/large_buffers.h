#pragma once
// Large buffers on transparent huge pages. Importing a big document fills a few arrays of hundreds of
// megabytes once, front to back; with 4 kB pages the first touch of each page (a fault, and in virtual
// machines a shadow-table update) costs more than the parsing. Header-only, so that every layer can use it.

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace large_buffers {

inline constexpr size_t kHugePage = size_t{2} << 20;

// Advises huge pages for the 2 MB-aligned middle of [data, data + bytes), memory the caller owns and has
// not touched yet. Only a hint: it changes no content and failure is harmless.
inline void AdviseHugePages(const void* data, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (data == nullptr || bytes < 2 * kHugePage) return;
    const auto begin = reinterpret_cast<uintptr_t>(data);
    const uintptr_t first = (begin + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
    const uintptr_t last = (begin + bytes) & ~(uintptr_t{kHugePage} - 1);
    if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// reserve() that advises huge pages when the list gets fresh storage.
template <class T>
void Reserve(std::vector<T>& list, size_t count) {
    if (count <= list.capacity()) return;
    list.reserve(count);
    AdviseHugePages(list.data() + list.size(), (list.capacity() - list.size()) * sizeof(T));
}

}  // namespace large_buffers
