/*
 * Checks the fixed-layout records and the GUID helpers. For each record, the constructor runs
 * inside a buffer full of garbage, and the result is compared byte by byte with an image built
 * from a short list of nonzero runs, so skipped fields and padding both show. The GUID tests cover
 * the text form, equality and ordering.
 */
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/vexmoor.h"

namespace {

struct ByteRun {
    std::size_t offset;
    std::size_t length;
    uint8_t byte;
};

struct RecordCase {
    const char* name;
    std::size_t size;
    std::function<void(void*)> construct;  // placement-constructs the record into the buffer
    std::vector<ByteRun> nonZero;          // every byte outside these runs must be 0
};

// The base lets the same runs describe a ChildCreation nested in a larger record: inside
// PublicCallInfo it starts at byte 432, so its GUID bytes start at 512. The four 0xFF bytes are
// childIndex -1, and the single 0x01 is reservedInt1 in little-endian order.
std::vector<ByteRun> ChildCreationRuns(std::size_t base) {
    return {{base + 80, 32, 0x11}, {base + 132, 4, 0xFF}, {base + 260, 1, 0x01}};
}

TEST(HostRecords, ConstructorsSetEveryByte) {
    std::vector<ByteRun> publicCallRuns = ChildCreationRuns(432);
    const RecordCase cases[] = {
        {"ChannelType", sizeof(ChannelType), [](void* at) { new (at) ChannelType(); }, {{80, 32, 0x11}}},
        {"ChildCreation", sizeof(ChildCreation), [](void* at) { new (at) ChildCreation(); }, ChildCreationRuns(0)},
        {"PublicCallInfo", sizeof(PublicCallInfo), [](void* at) { new (at) PublicCallInfo(); }, publicCallRuns},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Garbage first, so that a byte the constructor skips shows up.
        alignas(8) uint8_t buffer[1024];
        // The buffer must be at least as large as the biggest record in the table, since the
        // constructors write straight into it.
        std::memset(buffer, 0xAB, sizeof buffer);
        c.construct(buffer);
        std::vector<uint8_t> expected(c.size, 0);
        for (const ByteRun& run : c.nonZero) {
            std::memset(expected.data() + run.offset, run.byte, run.length);
        }
        for (std::size_t i = 0; i < c.size; ++i) {
            // ASSERT stops at the first wrong byte, so one shifted field does not print hundreds
            // of failures.
            ASSERT_EQ(buffer[i], expected[i]) << "byte " << i;
        }
    }
}

TEST(HostRecords, ChildCreationFieldsReadBack) {
    ChildCreation creation;
    EXPECT_EQ(creation.childIndex, -1);
    EXPECT_EQ(creation.reservedInt1, 1);
    EXPECT_EQ(GuidToString(creation.type.guid), "11111111-1111-1111-1111-111111111111");
    EXPECT_EQ(GuidToString(creation.type.secondGuid), "11111111-1111-1111-1111-111111111111");
}

TEST(HostGuid, FormatsUpperCaseWithDashes) {
    EXPECT_EQ(GuidToString(ChannelGuids::Projection), "63C9809D-F615-4FED-A77C-B8F071AA3DB0");
    EXPECT_EQ(GuidToString(ChannelGuids::Text), "6E6FB247-4627-4FBE-8973-48344F23881E");
    // Small values show the zero padding. The first two of the eight trailing bytes form the
    // fourth group and the other six the last.
    EXPECT_EQ(GuidToString(GUID{0x1, 0x2, 0x3, {0, 0, 0, 0, 0, 0, 0, 0xA}}), "00000001-0002-0003-0000-00000000000A");
}

TEST(HostGuid, ComparesEveryField) {
    const GUID base{0x10, 0x20, 0x30, {1, 2, 3, 4, 5, 6, 7, 8}};
    struct Case {
        GUID other;
        bool equal;
        bool baseIsLess;
    };
    // The first differing field decides. In the second row 0x11 beats 0x10 although all later
    // fields are smaller, and in the last row a leading 0 outweighs the nines after it.
    const Case cases[] = {
        {base, true, false},
        {GUID{0x11, 0x00, 0x00, {0, 0, 0, 0, 0, 0, 0, 0}}, false, true},
        {GUID{0x10, 0x1F, 0x30, {1, 2, 3, 4, 5, 6, 7, 8}}, false, false},
        {GUID{0x10, 0x20, 0x31, {1, 2, 3, 4, 5, 6, 7, 8}}, false, true},
        {GUID{0x10, 0x20, 0x30, {1, 2, 3, 4, 5, 6, 7, 9}}, false, true},
        {GUID{0x10, 0x20, 0x30, {0, 9, 9, 9, 9, 9, 9, 9}}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(GuidToString(c.other));
        EXPECT_EQ(base == c.other, c.equal);
        EXPECT_EQ(base < c.other, c.baseIsLess);
        // Both directions can never hold at once; ordered containers rely on that for their keys.
        EXPECT_FALSE(base < c.other && c.other < base);
    }
}

}  // namespace
