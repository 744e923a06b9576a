/*
 * Pins down how CMsgBuffer reads and writes bit fields in memory it is given, and how the 7-bit
 * integers and counted strings are laid out on top of it. Sizes and positions are counted in bits,
 * starting at the most significant bit of the first byte. Sequential reads and writes share one
 * cursor, so a test that reads back what it wrote must first call SetPos(0) or build a second
 * buffer over the same storage. Access outside the size is not an error: reads give zeros and
 * writes are dropped.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "RecordingPort.h"
#include "core/MsgBuffer.h"

using Quorl::CMsgBuffer;
using QuorlTest::Bytes;
using QuorlTest::Hex;
using QuorlTest::ToHex;

namespace {

CMsgBuffer Over(Bytes& bytes)
{
    // The buffer works directly on the vector's memory, so the vector must not reallocate while
    // the buffer is in use.
    return CMsgBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size() * 8));
}

}  // namespace

TEST(MsgBuffer, FieldsOfAnyWidth_AreWrittenMostSignificantBitFirst)
{
    Bytes storage(2, 0x00);
    CMsgBuffer buffer = Over(storage);
    // 5 is 101 and 31 is 11111, which fill the first byte as 10111111 (BF); 42 is 0101010, so the
    // second byte is 01010100 (54) with its last bit unused.
    buffer.WriteBits(5, 3);
    buffer.WriteBits(31, 5);
    buffer.WriteBits(42, 7);
    EXPECT_EQ(ToHex(storage), "BF 54");
    EXPECT_EQ(buffer.GetPos(), 15u);
}

TEST(MsgBuffer, PlainIntegers_AreBigEndian)
{
    Bytes storage(8, 0xEE);
    CMsgBuffer buffer = Over(storage);
    buffer.WriteU16(0x1234);
    buffer.WriteU32(7);
    EXPECT_EQ(ToHex(Bytes(storage.begin(), storage.begin() + 6)), "12 34 00 00 00 07");
    EXPECT_EQ(buffer.GetPos(), 48u);

    buffer.SetPos(0);
    EXPECT_EQ(buffer.ReadU16(), 0x1234);
    EXPECT_EQ(buffer.ReadU32(), 7u);
    // The two reads before this consumed the six written bytes, so this one lands on the seventh,
    // which must still hold its fill value.
    EXPECT_EQ(buffer.ReadU8(), 0xEE);
}

TEST(MsgBuffer, ReadsAndPeeks_GatherBitsAcrossByteBoundaries)
{
    Bytes storage = Hex("A5 3C 0F F0 81 7E");
    CMsgBuffer buffer = Over(storage);
    struct Case {
        std::uint32_t index;
        unsigned bits;
        std::uint32_t value;
    };
    // 10100101 00111100 00001111 11110000 10000001 01111110
    const Case cases[] = {
        {6, 5, 0x09},          // 01 + 001
        {0, 1, 1},
        {7, 8, 0x9E},          // 1 + 0011110
        {4, 32, 0x53C0FF08},   // unaligned 32 bits
        {3, 13, 0x053C},
        {32, 16, 0x817E},      // the last two bytes, as a CRC is peeked
    };
    for (const Case& c : cases) {
        EXPECT_EQ(buffer.Peek(c.index, c.bits), c.value) << c.index << "/" << c.bits;
        // Peek is tried with widths up to 32 bits, ReadBits only with fields of at most 8.
        if (c.bits <= 8) {
            buffer.SetPos(c.index);
            EXPECT_EQ(buffer.ReadBits(c.bits), c.value) << c.index << "/" << c.bits;
            EXPECT_EQ(buffer.GetPos(), c.index + c.bits);
        }
    }
}

TEST(MsgBuffer, WriteAtTheCursor_KeepsEarlierBitsAndClearsLaterOnes)
{
    Bytes storage = Hex("FF FF");
    CMsgBuffer buffer = Over(storage);
    buffer.SetPos(2);
    buffer.WriteBits(0, 3);  // bits 2..4 of stale byte FF
    EXPECT_EQ(ToHex(storage), "C0 FF");
    // Three ones complete 11000111 (C7); the other two start the next byte as 11000000 (C0),
    // wiping the rest of its old FF.
    buffer.WriteBits(0x1F, 5);  // straddles: the next byte is replaced
    EXPECT_EQ(ToHex(storage), "C7 C0");
}

TEST(MsgBuffer, WriteBitsAt_FillsInAFieldAndLeavesEverythingElse)
{
    Bytes storage(20, 0x00);
    CMsgBuffer buffer = Over(storage);
    for (int i = 0; i < 16; ++i)
        buffer.WriteU8(0xA0 + i);
    // The arguments are bit index, value and width. 18 lands as 00 00 00 12 over the first four
    // bytes while the cursor stays at 128, so a field can be filled in after what follows it was
    // written.
    buffer.WriteBitsAt(0, 18, 32);
    EXPECT_EQ(ToHex(Bytes(storage.begin(), storage.begin() + 6)), "00 00 00 12 A4 A5");
    EXPECT_EQ(storage[15], 0xAF);
    EXPECT_EQ(buffer.GetPos(), 128u);

    Bytes ones = Hex("FF FF FF");
    CMsgBuffer other = Over(ones);
    other.WriteBitsAt(5, 0, 11);  // unaligned, both neighbours kept
    EXPECT_EQ(ToHex(ones), "F8 00 FF");
}

TEST(MsgBuffer, ReadsBeyondTheSize_YieldZeroBitsAndStillAdvance)
{
    // Storage of exactly 3 bytes: ASan reports any access behind it.
    Bytes storage = Hex("12 34 56");
    CMsgBuffer buffer = Over(storage);
    buffer.SetPos(16);
    // Only 56 is left at bit 16, so it becomes the top byte and 24 zero bits follow.
    EXPECT_EQ(buffer.ReadU32(), 0x56000000u);
    EXPECT_EQ(buffer.GetPos(), 48u);
    EXPECT_EQ(buffer.ReadU8(), 0);
    EXPECT_EQ(buffer.ReadBits(3), 0);
    EXPECT_EQ(buffer.Peek(20, 8), 0x60u);
    // Adding 8 to this position wraps to 0 in 32 bits, so a bounds check on that sum would let the
    // read through.
    buffer.SetPos(0xFFFFFFF8u);
    EXPECT_EQ(buffer.ReadU8(), 0);
}

TEST(MsgBuffer, WritesBeyondTheSize_AreDropped)
{
    Bytes storage = Hex("00 00 00 77");
    CMsgBuffer buffer(storage.data(), 3 * 8);  // the fourth byte is not ours
    buffer.WriteU16(0xAAAA);
    // Only BB fits, giving AA AA BB. The write at bit 20 then has four bits in range, which turn
    // BB into BF.
    buffer.WriteU32(0xBBCCDDEE);
    buffer.WriteBitsAt(20, 0xFFFF, 16);
    const std::uint8_t bytes[] = {1, 2, 3};
    buffer.WriteBytes(bytes, 3);
    buffer.SetPos(20);
    buffer.WriteBits(0xFF, 8);  // straddles the end
    EXPECT_EQ(storage[3], 0x77);
    EXPECT_EQ(ToHex(storage), "AA AA BF 77");
}

TEST(MsgBuffer, BufferOverConstStorage_IsReadOnly)
{
    const Bytes storage = Hex("12 34");
    CMsgBuffer buffer(storage.data(), 16);
    buffer.WriteU16(0xFFFF);
    buffer.WriteBitsAt(0, 0, 16);
    // The cursor advanced over the 16 bits although nothing was stored.
    EXPECT_EQ(buffer.GetPos(), 16u);
    buffer.SetPos(0);
    EXPECT_EQ(buffer.ReadU16(), 0x1234);
}

TEST(MsgBuffer, ReadBlock_PointsInPlaceAndIsCutToTheBytesPresent)
{
    Bytes storage = Hex("00 01 02 03 04 05 06 07");
    struct Case {
        std::uint32_t pos;
        std::uint32_t length;
        std::uint32_t reserved;
        std::uint32_t expectLength;
    };
    // The length is cut to the bytes between the cursor and the reserved trailer. At bit 16, which
    // is byte 2 of 8, with 2 reserved, 4 bytes remain, so a request for 5 yields 4.
    const Case cases[] = {
        {16, 3, 2, 3},
        {16, 5, 2, 4},
        {16, 0xFFFFFFFF, 0, 6},
        {56, 4, 2, 0},   // inside the reserved trailer
        {800, 4, 0, 0},  // the cursor already beyond the storage
    };
    for (const Case& c : cases) {
        CMsgBuffer buffer = Over(storage);
        buffer.SetPos(c.pos);
        std::uint32_t length = c.length;
        const std::uint8_t* block = buffer.ReadBlock(length, c.reserved);
        EXPECT_EQ(length, c.expectLength) << c.pos << "/" << c.length;
        EXPECT_EQ(buffer.GetPos(), c.pos + 8 * length);
        // With the cursor past the end, the block pointer is clamped to the end of the storage
        // rather than being null.
        const std::size_t at = std::min<std::size_t>(c.pos / 8, storage.size());
        EXPECT_EQ(block, storage.data() + at);
    }
}

TEST(SevenBitForms, KnownValues_EncodeToBytesBelow0x80AndBack)
{
    struct Case {
        std::uint32_t value;
        bool wide;
        const char* bytes;
    };
    // Seven bits go into each byte, highest group first: 300 is 2 * 128 + 44, hence 02 2C at the
    // end. The wide form takes five bytes and the narrow one three, whatever the value.
    const Case cases[] = {
        {300, true, "00 00 00 02 2C"},
        {0xFFFFFFFF, true, "0F 7F 7F 7F 7F"},
        {0, true, "00 00 00 00 00"},
        {0x12345678, true, "01 11 51 2C 78"},
        {0xFFFF, false, "03 7F 7F"},
        {205, false, "00 01 4D"},
    };
    for (const Case& c : cases) {
        Bytes storage(5, 0xEE);
        CMsgBuffer buffer = Over(storage);
        if (c.wide)
            Quorl::Write7BitU32(buffer, c.value);
        else
            Quorl::Write7BitU16(buffer, static_cast<std::uint16_t>(c.value));
        // Shrinking a vector does not reallocate it, so the buffer can still read from the same
        // memory below.
        storage.resize(buffer.GetPos() / 8);
        EXPECT_EQ(ToHex(storage), c.bytes) << c.value;
        buffer.SetPos(0);
        EXPECT_EQ(c.wide ? Quorl::Read7BitU32(buffer) : Quorl::Read7BitU16(buffer), c.value);
    }
}

TEST(SevenBitForms, Readers_IgnoreBit7OfTheLowerBytes)
{
    Bytes storage = Hex("0F FF FF FF FF 03 FF FF");
    CMsgBuffer buffer = Over(storage);
    EXPECT_EQ(Quorl::Read7BitU32(buffer), 0xFFFFFFFFu);
    EXPECT_EQ(Quorl::Read7BitU16(buffer), 0xFFFF);
}

TEST(CountedStrings, WriteString_SendsTheLengthLimitedTo33AndNoTerminator)
{
    const std::string forty(40, 'x');
    struct Case {
        const char* text;
        std::uint32_t count;
    };
    // A null text is sent like an empty one, as a zero count with no characters.
    const Case cases[] = {{forty.c_str(), 33}, {"abc", 3}, {"", 0}, {nullptr, 0}};
    for (const Case& c : cases) {
        Bytes storage(64, 0xEE);
        CMsgBuffer buffer = Over(storage);
        Quorl::WriteString(buffer, c.text);
        EXPECT_EQ(buffer.GetPos(), 8 * (4 + c.count));
        buffer.SetPos(0);
        EXPECT_EQ(buffer.ReadU32(), c.count);
        for (std::uint32_t i = 0; i < c.count; ++i)
            EXPECT_EQ(buffer.ReadU8(), static_cast<std::uint8_t>(c.text[i]));
    }
}

TEST(CountedStrings, ReadString_KeepsWhatFitsAndSkipsTheRest)
{
    Bytes storage(64, 0);
    CMsgBuffer writer = Over(storage);
    const std::string text = "0123456789abcdefghijklmnopqrstuvwxyz";  // 36: sent as 33
    Quorl::WriteString(writer, text.c_str());
    // This marker directly follows the string, so a reader that stops early or late does not find
    // it.
    writer.WriteU8(0x5A);

    struct Case {
        std::uint32_t capacity;
        std::string kept;
    };
    // The capacity includes the terminator: 34 holds all 33 characters sent, 33 loses the last
    // one, and 1 leaves room for the terminator alone.
    const Case cases[] = {{33, text.substr(0, 32)}, {34, text.substr(0, 33)}, {4, "012"}, {1, ""}};
    for (const Case& c : cases) {
        CMsgBuffer reader = Over(storage);
        char destination[40];
        std::memset(destination, '#', sizeof destination);
        Quorl::ReadString(reader, destination, c.capacity);
        EXPECT_EQ(std::string(destination), c.kept);
        EXPECT_EQ(destination[c.capacity], '#');  // nothing stored behind the capacity
        EXPECT_EQ(reader.ReadU8(), 0x5A) << "the cursor ends behind the whole string";
    }
}
