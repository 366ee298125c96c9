#include "util/large_buffers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#if defined(__linux__)
#include <unistd.h>
#endif

namespace {

#if LARGE_BUFFERS_HUGE_MAPPINGS
// Whether every page of [data, data + bytes) is mapped (mincore fails with ENOMEM on a hole).
bool Mapped(const void* data, size_t bytes) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = reinterpret_cast<uintptr_t>(data) & ~(page - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(data) + bytes;
    std::vector<unsigned char> resident((end - begin + page - 1) / page);
    return mincore(reinterpret_cast<void*>(begin), end - begin, resident.data()) == 0;
}

TEST(LargeBuffers, HugeMappingsStartOnAHugePageAndGiveEverythingBack) {
    EXPECT_EQ(large_buffers::MapHuge(large_buffers::kHugePage - 1), nullptr);
    // Sizes that are and are not whole pages or whole huge pages.
    for (const size_t bytes : {large_buffers::kHugePage, large_buffers::kHugePage * 3 + 5, size_t{5} << 20}) {
        char* data = static_cast<char*>(large_buffers::MapHuge(bytes));
        ASSERT_NE(data, nullptr) << bytes;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % large_buffers::kHugePage, 0u) << bytes;
        std::memset(data, 0x5A, bytes);
        EXPECT_EQ(data[bytes - 1], 0x5A);
        EXPECT_TRUE(Mapped(data, bytes));
        // The head and tail cut off to align it are not left behind.
        EXPECT_FALSE(Mapped(data - 4096, 4096)) << bytes;
        large_buffers::UnmapHuge(data, bytes);
        EXPECT_FALSE(Mapped(data, bytes)) << bytes;
    }
}
#endif

TEST(LargeBuffers, ListsKeepTheirContentAcrossGrowthAndCopies) {
    // From the ordinary heap to a mapping of its own and back (shrink_to_fit), contents intact.
    large_buffers::Vector<uint32_t> list(1000);
    std::iota(list.begin(), list.end(), 0u);
    list.resize(size_t{3} << 20);
    std::iota(list.begin() + 1000, list.end(), 1000u);
    large_buffers::Vector<uint32_t> copy = list;
    copy.resize(2000);
    copy.shrink_to_fit();
    for (size_t i = 0; i < list.size(); i += 4099) ASSERT_EQ(list[i], i);
    for (size_t i = 0; i < copy.size(); ++i) ASSERT_EQ(copy[i], i);
    large_buffers::Vector<uint32_t> moved = std::move(list);
    EXPECT_EQ(moved.back(), (size_t{3} << 20) - 1);

    large_buffers::Block block;
    ASSERT_TRUE(block.Allocate(size_t{5} << 20));
    std::memset(block.data(), 1, size_t{5} << 20);
    large_buffers::Block taken = std::move(block);
    EXPECT_EQ(block.data(), nullptr);
    EXPECT_EQ(taken.data()[(size_t{5} << 20) - 1], 1);
    ASSERT_TRUE(taken.Allocate(10));
    taken.data()[9] = 2;
}

}  // namespace
