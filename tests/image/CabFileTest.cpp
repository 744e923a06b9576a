/*
 * Checks how CCabFile reads the table of four offset and size pairs at the start of a container,
 * and when it accepts the table. The table cases write a table into a container of a given size
 * and compare IsValid with the expected result. The remaining tests use the getters directly: byte
 * order, an index outside the table, and a container that ends in the middle of it.
 */
#include "image/CabFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <ostream>

#include "ImageBytes.h"

using ImageTest::Bytes;
using Quorl::CCabFile;

namespace {

// As an offset or as a size this value marks an entry as absent.
constexpr std::uint32_t FF = 0xFFFFFFFF;

struct Entry {
    std::uint32_t offset;
    std::uint32_t size;
};

struct TableCase {
    const char* name;
    std::array<Entry, 4> entries;
    std::uint32_t containerSize;
    bool valid;
};

std::ostream& operator<<(std::ostream& out, const TableCase& c) { return out << c.name; }

Bytes MakeContainer(const std::array<Entry, 4>& entries, std::uint32_t containerSize)
{
    // At least 32 bytes, so that the four entries can be written before resize cuts the container
    // to its real size. With size 20 the cut falls inside entry 2.
    Bytes bytes(std::max<std::uint32_t>(containerSize, 32), 0xA5);
    for (std::size_t i = 0; i < 4; ++i) {
        ImageTest::PutU32(bytes, i * 8, entries[i].offset);
        ImageTest::PutU32(bytes, i * 8 + 4, entries[i].size);
    }
    bytes.resize(containerSize);
    return bytes;
}

class CabFileTable : public testing::TestWithParam<TableCase> {};

TEST_P(CabFileTable, IsValid_FollowsTheEntryRules)
{
    const TableCase& c = GetParam();
    const Bytes bytes = MakeContainer(c.entries, c.containerSize);
    EXPECT_EQ(CCabFile(bytes.data(), c.containerSize).IsValid(), c.valid);
}

// An entry counts unless its offset or size is FF or its size is 0, and at least one must count.
// Ends are exclusive: {32, 10} covers bytes 32 to 41, so an entry at 41 overlaps it and one at 42
// does not. Sums must not wrap: 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits and would seem to fit in 200
// bytes.
INSTANTIATE_TEST_SUITE_P(Tables, CabFileTable, testing::Values(
    TableCase{"EntriesAsInTheCarriedImage", {{{32, 100}, {132, 68}, {0, 0}, {0, 0}}}, 200, true},
    TableCase{"AllFourAbsent", {{{0, 0}, {0, 0}, {0, 0}, {0, 0}}}, 200, false},
    TableCase{"AllOffsetsFFFFFFFF", {{{FF, 10}, {FF, 10}, {FF, 10}, {FF, 10}}}, 200, false},
    TableCase{"AllSizesFFFFFFFF", {{{32, FF}, {40, FF}, {50, FF}, {60, FF}}}, 200, false},
    TableCase{"OnlyEntry2Present", {{{0, 0}, {0, 0}, {32, 10}, {0, 0}}}, 200, true},
    TableCase{"OnlyEntry3Present", {{{FF, 0}, {FF, 0}, {FF, 0}, {100, 100}}}, 200, true},
    TableCase{"EntryAtOffset0OverTheTable", {{{0, 40}, {0, 0}, {0, 0}, {0, 0}}}, 200, true},
    TableCase{"Entries0And1ShareOneByte", {{{32, 10}, {41, 5}, {0, 0}, {0, 0}}}, 200, false},
    TableCase{"Entries0And1Touch", {{{32, 10}, {42, 5}, {0, 0}, {0, 0}}}, 200, true},
    TableCase{"Entry1BeforeEntry0ShareOneByte", {{{50, 10}, {40, 11}, {0, 0}, {0, 0}}}, 200, false},
    TableCase{"Entry1BeforeEntry0Touch", {{{50, 10}, {40, 10}, {0, 0}, {0, 0}}}, 200, true},
    TableCase{"Entries2And3ShareOneByte", {{{32, 10}, {0, 0}, {100, 20}, {119, 1}}}, 200, false},
    TableCase{"Entries0And3ShareOneByte", {{{32, 10}, {0, 0}, {0, 0}, {41, 1}}}, 200, false},
    TableCase{"Entries1And2Identical", {{{0, 0}, {60, 10}, {60, 10}, {0, 0}}}, 200, false},
    TableCase{"OneEntryInsideAnother", {{{32, 100}, {50, 10}, {0, 0}, {0, 0}}}, 200, false},
    TableCase{"AbsentEntryMayOverlap", {{{32, 100}, {50, FF}, {FF, 10}, {40, 0}}}, 200, true},
    TableCase{"EntryEndsAtContainerEnd", {{{32, 168}, {0, 0}, {0, 0}, {0, 0}}}, 200, true},
    TableCase{"EntryOneBytePastContainerEnd", {{{32, 169}, {0, 0}, {0, 0}, {0, 0}}}, 200, false},
    TableCase{"EntryStartsAtContainerEnd", {{{32, 100}, {200, 1}, {0, 0}, {0, 0}}}, 200, false},
    TableCase{"EndOverflows32Bits", {{{0xFFFFFFF0, 0x20}, {0, 0}, {0, 0}, {0, 0}}}, 200, false},
    TableCase{"EndWrapsPast4GiBOverAnotherEntry", {{{0x20, 0xFFFFFFF0}, {0x30, 4}, {0, 0}, {0, 0}}}, 200, false},
    TableCase{"ContainerShorterThanTable", {{{32, 10}, {0, 0}, {0, 0}, {0, 0}}}, 20, false},
    TableCase{"EmptyContainer", {{{0, 0}, {0, 0}, {0, 0}, {0, 0}}}, 0, false}),
    [](const testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });

TEST(CabFile, Entries_ReadBigEndianOffsetBeforeSize)
{
    Bytes bytes(32, 0);
    const Bytes table = {0x00, 0x00, 0x00, 0x20, 0x00, 0x1C, 0x02, 0x18,
                         0xFF, 0xFF, 0xFF, 0xFF, 0x12, 0x34, 0x56, 0x78};
    std::copy(table.begin(), table.end(), bytes.begin());
    const CCabFile cab(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    EXPECT_EQ(cab.GetOffset(0), 0x20u);
    EXPECT_EQ(cab.GetSize(0), 0x1C0218u);
    EXPECT_EQ(cab.GetOffset(1), 0xFFFFFFFFu);
    EXPECT_EQ(cab.GetSize(1), 0x12345678u);
    // Present although its size is far beyond these 32 bytes: IsPresent does not look at the
    // container's bounds, which is left to IsValid.
    EXPECT_TRUE(cab.IsPresent(0));
    EXPECT_FALSE(cab.IsPresent(1));
    EXPECT_FALSE(cab.IsPresent(2));
    EXPECT_EQ(cab.GetData(), bytes.data());
    EXPECT_EQ(cab.GetTotalSize(), 32u);
}

TEST(CabFile, IndexOutsideTheTable_ReadsAsAbsent)
{
    // The four entries are present, so the absent result comes from the index alone.
    const Bytes bytes = MakeContainer({{{32, 10}, {42, 10}, {52, 10}, {62, 10}}}, 100);
    const CCabFile cab(bytes.data(), 100);
    EXPECT_EQ(cab.GetOffset(4), 0xFFFFFFFFu);
    EXPECT_EQ(cab.GetSize(4), 0u);
    EXPECT_FALSE(cab.IsPresent(4));
}

TEST(CabFile, ShortContainer_ReadsOnlyItsOwnBytes)
{
    // 9 bytes: entry 0 complete, entry 1's offset cut after one byte. The rest reads as 0;
    // under ASan any read past the 9 bytes fails the test.
    const Bytes full = MakeContainer({{{32, 10}, {0x11223344, 10}, {0, 0}, {0, 0}}}, 64);
    // A copy of exactly 9 bytes, so that the buffer really ends there.
    const Bytes bytes(full.begin(), full.begin() + 9);
    const CCabFile cab(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    EXPECT_EQ(cab.GetOffset(0), 32u);
    // 0x11 is the high byte of the offset; the three missing bytes count as 0.
    EXPECT_EQ(cab.GetOffset(1), 0x11000000u);
    EXPECT_EQ(cab.GetSize(1), 0u);
    EXPECT_FALSE(cab.IsValid());
}

}  // namespace
