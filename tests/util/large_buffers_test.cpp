#include "util/large_buffers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

#if defined(__linux__)
// Whether every page of [data, data + bytes) is mapped (mincore fails with ENOMEM on a hole).
bool Mapped(const void* data, size_t bytes) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = reinterpret_cast<uintptr_t>(data) & ~(page - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(data) + bytes;
    std::vector<unsigned char> resident((end - begin + page - 1) / page);
    return mincore(reinterpret_cast<void*>(begin), end - begin, resident.data()) == 0;
}
#endif

#if defined(__linux__)

// Whether the mapping holding `at` is advised to take huge pages ("hg" among its VmFlags).
bool AdvisedHuge(const void* at) {
    std::ifstream smaps("/proc/self/smaps");
    const auto address = reinterpret_cast<uintptr_t>(at);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long long begin = 0, end = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx ", &begin, &end) == 2 && line.find('-') < 16) {
            inside = address >= begin && address < end;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line.find(" hg") != std::string::npos;
        }
    }
    return false;
}

size_t RoundUpToHugePages(size_t bytes) {
    return (bytes + large_buffers::kHugePage - 1) / large_buffers::kHugePage * large_buffers::kHugePage;
}

TEST(LargeBuffers, HugeMappingsStartOnAHugePageAndGiveEverythingBack) {
    if (!large_buffers::MapsHuge(large_buffers::kHugePage)) GTEST_SKIP() << "no huge mappings in this build";
    EXPECT_FALSE(large_buffers::MapsHuge(large_buffers::kHugePage - 1));
    // Sizes that are and are not whole pages or whole huge pages.
    for (const size_t bytes : {large_buffers::kHugePage, large_buffers::kHugePage * 3 + 5, size_t{5} << 20}) {
        char* data = static_cast<char*>(large_buffers::Allocate(bytes, {}));
        ASSERT_NE(data, nullptr) << bytes;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % large_buffers::kHugePage, 0u) << bytes;
        std::memset(data, 0x5A, bytes);
        EXPECT_EQ(data[bytes - 1], 0x5A);
        EXPECT_TRUE(Mapped(data, bytes));
        // The head and tail cut off to align it are not left behind.
        EXPECT_FALSE(Mapped(data - 4096, 4096)) << bytes;
        large_buffers::Free(data, bytes);
        EXPECT_FALSE(Mapped(data, bytes)) << bytes;
    }
}

// The last, partly used huge page is advised huge only where the placement says so, and lists filled
// once take it where that costs at most a quarter more memory: a rule of sizes alone, the same whatever
// the process did before.
TEST(LargeBuffers, TheLastHugePageIsWholeOnlyWhereThePlacementSaysSo) {
    if (!large_buffers::MapsHuge(large_buffers::kHugePage)) GTEST_SKIP() << "no huge mappings in this build";
    const size_t bytes = large_buffers::kHugePage + 100000;
    for (const bool whole : {false, true}) {
        large_buffers::Placement placement;
        placement.wholeLastPage = whole;
        char* data = static_cast<char*>(large_buffers::Allocate(bytes, placement));
        ASSERT_NE(data, nullptr);
        EXPECT_TRUE(AdvisedHuge(data));
        EXPECT_EQ(AdvisedHuge(data + bytes - 1), whole);
        large_buffers::Free(data, bytes);
        EXPECT_FALSE(Mapped(data, RoundUpToHugePages(bytes) - 1));
    }

    const size_t huge = large_buffers::kHugePage;
    const struct {
        size_t bytes;
        bool whole;
    } rules[] = {
        // Below a huge page: whole from four fifths of one on.
        {huge / 8, false},
        {1600000, false},
        {1700000, true},
        {huge, true},
        // Beyond: whole where the rest of the last huge page is at most a quarter of the list.
        {huge + huge / 4, false},
        {3300000, false},
        {3400000, true},
        {huge * 4 + huge / 2, true},
        {huge * 40 + 1, true},
    };
    for (const auto& rule : rules) {
        EXPECT_EQ(large_buffers::TakesWholeHugePages(rule.bytes), rule.whole) << rule.bytes;
    }

    // A list given storage that way and one given it the ordinary way; a list of a few hundred kilobytes
    // just below a huge page takes one, a smaller one stays on the heap.
    large_buffers::Vector<char> whole, plain, medium, small;
    large_buffers::ReserveFilledWhole(whole, 2 * huge - 1000);
    large_buffers::ReserveFilled(plain, 2 * huge - 1000);
    EXPECT_TRUE(AdvisedHuge(whole.data() + 2 * huge - 1001));
    EXPECT_FALSE(AdvisedHuge(plain.data() + 2 * huge - 1001));
    large_buffers::ReserveFilledWhole(medium, huge - 100000);
    large_buffers::ReserveFilledWhole(small, size_t{100} << 10);
    EXPECT_GE(medium.capacity(), huge);
    EXPECT_TRUE(AdvisedHuge(medium.data()));
    EXPECT_EQ(small.capacity(), size_t{100} << 10);
    EXPECT_FALSE(AdvisedHuge(small.data()));
    // The placement was for that storage only: the list grows as any other.
    medium.resize(medium.capacity() + 1);
    EXPECT_FALSE(AdvisedHuge(medium.data() + medium.size() - 1));
}

TEST(LargeBuffers, DiscardedPagesReadAsZeroAndTheirNeighboursKeepTheirBytes) {
    const size_t bytes = size_t{5} << 20;
    large_buffers::Block block;
    ASSERT_TRUE(block.Allocate(bytes));
    char* data = block.data();
    std::memset(data, 7, bytes);
    // Not on page boundaries: only the whole pages inside go.
    const size_t from = 4096 * 10 + 100, length = 4096 * 300 + 50;
    large_buffers::DiscardPages(data + from, length);
    const auto address = reinterpret_cast<uintptr_t>(data);
    const size_t firstWhole = ((address + from + 4095) & ~uintptr_t{4095}) - address;
    const size_t endWhole = ((address + from + length) & ~uintptr_t{4095}) - address;
    ASSERT_GT(endWhole, firstWhole + 4096 * 290);
    for (size_t i = 0; i < bytes; i += 997) {
        const bool gone = i >= firstWhole && i < endWhole;
        ASSERT_EQ(data[i], gone ? 0 : 7) << i;
    }
    EXPECT_EQ(data[firstWhole - 1], 7);
    EXPECT_EQ(data[firstWhole], 0);
    EXPECT_EQ(data[endWhole - 1], 0);
    EXPECT_EQ(data[endWhole], 7);
}

TEST(LargeBuffers, GivingBackElementsTakesTheirWholePagesOfTheListsPageSize) {
    large_buffers::Vector<int32_t> list(size_t{5} << 18, 7);  // 5 MB
    const size_t page = large_buffers::DiscardPage(list.capacity() * sizeof(int32_t));
    // All but the ends: at least one whole page of any size up to 2 MB lies inside, wherever the storage
    // starts.
    const size_t first = 1000, count = list.size() - 2 * first;
    large_buffers::GiveBack(list, first, count);
    const auto address = reinterpret_cast<uintptr_t>(list.data());
    const size_t firstWhole = (large_buffers::RoundUp(address + first * 4, page) - address) / 4;
    const size_t endWhole = (large_buffers::RoundDown(address + (first + count) * 4, page) - address) / 4;
    ASSERT_LT(firstWhole, endWhole);
    for (size_t i = 0; i < list.size(); i += 251) {
        const bool gone = i >= firstWhole && i < endWhole;
        ASSERT_EQ(list[i], gone ? 0 : 7) << i;
    }
    EXPECT_EQ(list[firstWhole - 1], 7);
    EXPECT_EQ(list[endWhole], 7);
    // Elements past the storage are not the list's to give back.
    large_buffers::GiveBack(list, list.capacity() - 10, size_t{1} << 40);
    large_buffers::GiveBack(list, list.capacity() + 10, 10);
    EXPECT_EQ(list[endWhole], 7);

    large_buffers::ShrinkInPlace(list, first);
    EXPECT_EQ(list.size(), first);
    EXPECT_EQ(list[first - 1], 7);
}
#endif

TEST(LargeBuffers, TablesFromAQuarterMegabyteFillWholeHugePages) {
    constexpr size_t kQuarter = large_buffers::kWholeTableFrom / sizeof(uint64_t);
    constexpr size_t kPerHugePage = large_buffers::kHugePage / sizeof(uint64_t);
    const struct {
        size_t asked;
        size_t taken;
    } cases[] = {
        {16, 16},
        {kQuarter - 1, kQuarter - 1},
        {kQuarter, kPerHugePage},
        {kPerHugePage, kPerHugePage},
        {kPerHugePage + 1, 2 * kPerHugePage},
    };
    for (const auto& c : cases) {
        large_buffers::Vector<uint64_t> table;
        EXPECT_EQ(large_buffers::ReserveTable(table, c.asked), c.taken) << c.asked;
        EXPECT_GE(table.capacity(), c.taken) << c.asked;
    }
}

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

#if defined(__linux__)
// Whether `data` lies in the address range [first, first + bytes).
bool Inside(const void* data, const void* first, size_t bytes) {
    const auto at = reinterpret_cast<uintptr_t>(data), begin = reinterpret_cast<uintptr_t>(first);
    return at >= begin && at - begin < bytes;
}

TEST(LargeBuffers, ListsReservedInAnArenaFollowOneAnotherAndTheArenaGoesWithTheLast) {
    ASSERT_TRUE(large_buffers::ArenasOffered());
    const size_t room = size_t{1} << 20;  // rounded up to a huge page
    auto arena = std::make_unique<large_buffers::Arena>();
    arena->Open(room);
    ASSERT_TRUE(arena->IsOpen());
    large_buffers::Vector<float> first, second, big, tooBig, grown;
    large_buffers::ReserveIn(*arena, first, 1000, true);
    large_buffers::ReserveIn(*arena, second, 3000, false);
    const float* base = first.data();
    // One after the other, each on a cache line of its own.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % large_buffers::kHugePage, 0u);
    EXPECT_GE(second.data(), first.data() + 1000);
    EXPECT_TRUE(Inside(second.data(), base, 8192 + 2 * 64));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(second.data()) % 64, 0u);
    // A list of a huge page or more has storage of its own; so has one the arena has no room left for.
    large_buffers::ReserveIn(*arena, big, large_buffers::kHugePage / sizeof(float), true);
    EXPECT_FALSE(Inside(big.data(), base, large_buffers::kHugePage));
    large_buffers::ReserveIn(*arena, tooBig, large_buffers::kHugePage / sizeof(float) - 4000, true);
    EXPECT_FALSE(Inside(tooBig.data(), base, large_buffers::kHugePage));
    // A list that outgrows its storage moves out of the arena, its content with it.
    large_buffers::ReserveIn(*arena, grown, 10, true);
    EXPECT_TRUE(Inside(grown.data(), base, large_buffers::kHugePage));
    for (int i = 0; i < 5000; ++i) grown.push_back(static_cast<float>(i));
    EXPECT_FALSE(Inside(grown.data(), base, large_buffers::kHugePage));
    EXPECT_EQ(grown[4999], 4999.0f);

    for (int i = 0; i < 1000; ++i) first.push_back(static_cast<float>(i));
    for (int i = 0; i < 3000; ++i) second.push_back(static_cast<float>(-i));
    // Closed, it gives no more storage; the lists it gave keep theirs, with their content.
    arena.reset();
    large_buffers::Vector<float> after;
    large_buffers::Arena closedArena;
    EXPECT_FALSE(closedArena.IsOpen());
    large_buffers::ReserveIn(closedArena, after, 100, true);
    EXPECT_FALSE(Inside(after.data(), base, large_buffers::kHugePage));
    EXPECT_EQ(first[999], 999.0f);
    EXPECT_EQ(second[2999], -2999.0f);
    large_buffers::FreeStorage(first);
    EXPECT_TRUE(Mapped(base, 1));
    EXPECT_EQ(second[1], -1.0f);
    // The last list given storage there takes the arena's address space with it.
    large_buffers::FreeStorage(second);
    EXPECT_FALSE(Mapped(base, 1));
}

// An arena's address space, once given back, is like any other: what the system maps there next (a
// library loaded later, the heap) reads without the sanitizer's marks of the lists it held.
TEST(LargeBuffers, AnArenasAddressSpaceIsCleanOnceGivenBack) {
    char* base = nullptr;
    {
        large_buffers::Arena arena;
        arena.Open(size_t{1} << 20);
        ASSERT_TRUE(arena.IsOpen());
        large_buffers::Vector<char> list;
        large_buffers::ReserveIn(arena, list, 100, true);
        base = list.data();
    }
    void* again = mmap(base, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (again != base) GTEST_SKIP() << "the address was taken again before the test could map it";
    volatile const char* bytes = static_cast<const char*>(again);
    EXPECT_EQ(bytes[0] + bytes[200] + bytes[8191], 0);
    munmap(again, 8192);
}

#if defined(__SANITIZE_ADDRESS__)
TEST(LargeBuffersDeathTest, ReadingPastAListInAnArenaIsCaughtUnderTheSanitizer) {
    large_buffers::Arena arena;
    arena.Open(size_t{1} << 20);
    large_buffers::Vector<float> first, second;
    large_buffers::ReserveIn(arena, first, 16, true);
    large_buffers::ReserveIn(arena, second, 16, true);
    first.resize(16);
    second.resize(16);
    volatile const float* past = first.data() + 16;
    EXPECT_DEATH((void)*past, "use-after-poison");
    volatile const float* freed = second.data();
    large_buffers::FreeStorage(second);
    EXPECT_DEATH((void)*freed, "use-after-poison");
}
#endif
#endif

}  // namespace
