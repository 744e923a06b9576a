/*
 * Checks Quorl::Crc16 and Quorl::Sum16 in two ways: against fixed results, and against slow,
 * simple versions written out in the tests. Both functions take a start value and return the
 * running result, so a long input can be processed in pieces. The comparisons vary length, start
 * offset and start value, since code that works on blocks tends to differ at the edges of a block.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/Checksum.h"

namespace {

// Points into the literal without copying it; callers pass the length themselves, so the
// terminating zero is not counted.
const std::uint8_t* Text(const char* text)
{
    return reinterpret_cast<const std::uint8_t*>(text);
}

}  // namespace

TEST(Crc16, KnownValues)
{
    struct Case {
        const char* text;
        std::uint16_t initial;
        std::uint16_t crc;
    };
    // 0x29B1 is the widely published check value for this polynomial and start. The empty rows
    // show that the start value comes back unchanged, so no final inversion is applied.
    const Case cases[] = {
        {"123456789", 0xFFFF, 0x29B1},
        {"", 0xFFFF, 0xFFFF},
        {"", 0x1234, 0x1234},
        {"A", 0xFFFF, 0xB915},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Quorl::Crc16(Text(c.text), std::strlen(c.text), c.initial), c.crc) << c.text;
}

TEST(Crc16, ContinuesFromAnEarlierResult)
{
    const std::uint16_t first = Quorl::Crc16(Text("1234"), 4, 0xFFFF);
    EXPECT_EQ(Quorl::Crc16(Text("56789"), 5, first), 0x29B1);
}

// The definition, one bit at a time, against the table-driven code for every length up to a
// few blocks of eight, from several starting values.
TEST(Crc16, AgreesWithTheBitwiseDefinition_ForEveryLengthAndStart)
{
    // Each byte enters at the top, and a 1 shifted out folds in the polynomial. From 0, byte 0x01
    // gives 0x0100, seven shifts make 0x8000, and the eighth yields 0x1021.
    auto bitwise = [](const std::uint8_t* data, std::size_t length, std::uint16_t crc) {
        for (std::size_t i = 0; i < length; ++i) {
            crc = static_cast<std::uint16_t>(crc ^ (data[i] << 8));
            for (int bit = 0; bit < 8; ++bit)
                crc = static_cast<std::uint16_t>(crc & 0x8000u ? (crc << 1) ^ 0x1021u : crc << 1);
        }
        return crc;
    };
    // 41 bytes are five blocks of eight and one over. The odd factor 151 makes them all different,
    // so swapped or skipped bytes show.
    std::vector<std::uint8_t> bytes(41);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 151 + 17);
    for (std::uint16_t initial : {0x0000, 0xFFFF, 0x1D0F, 0x8001})
        for (std::size_t offset : {0, 3})
            for (std::size_t length = 0; offset + length <= bytes.size(); ++length)
                ASSERT_EQ(Quorl::Crc16(bytes.data() + offset, length, initial), bitwise(bytes.data() + offset, length, initial))
                    << "length " << length << ", offset " << offset << ", initial " << initial;
}

// Byte by byte against the word-wise code, for lengths around its folds (128 words) and
// bytes that fill its lanes fastest.
TEST(Sum16, AgreesWithTheByteSum_ForLengthsAroundItsFolds)
{
    // Room for the longest length at the largest offset.
    const std::vector<std::uint8_t> bytes(3002, 0xFF);
    std::vector<std::uint8_t> mixed(3002);
    for (std::size_t i = 0; i < mixed.size(); ++i)
        mixed[i] = static_cast<std::uint8_t>(i * 151 + 17);
    const std::vector<std::uint8_t>* sets[] = {&bytes, &mixed};
    for (const std::vector<std::uint8_t>* data : sets)
        for (std::size_t length : {0, 1, 7, 8, 9, 1023, 1024, 1025, 2048, 2055, 2999})
            for (std::size_t offset : {0, 3})
                for (std::uint16_t initial : {0x0000, 0xFFFF})
                {
                    // 32 bits hold the largest total, 65535 + 2999 * 255 = 830280, so the sum
                    // wraps only in the cast at the comparison.
                    std::uint32_t expected = initial;
                    for (std::size_t i = 0; i < length; ++i)
                        expected += (*data)[offset + i];
                    ASSERT_EQ(Quorl::Sum16(data->data() + offset, length, initial), static_cast<std::uint16_t>(expected))
                        << "length " << length << ", offset " << offset;
                }
}

TEST(Sum16, AddsBytesModulo65536)
{
    // 97 + 98 + 99 = 294, or 0x0126, whose complement is 0xFED9. Below, 300 * 255 = 76500 wraps to
    // 10964, or 0x2AD4.
    EXPECT_EQ(Quorl::Sum16(Text("abc"), 3, 0), 294);
    EXPECT_EQ(static_cast<std::uint16_t>(~Quorl::Sum16(Text("abc"), 3, 0)), 0xFED9);
    const std::vector<std::uint8_t> ff(300, 0xFF);
    EXPECT_EQ(Quorl::Sum16(ff.data(), ff.size(), 0), 0x2AD4);
    EXPECT_EQ(Quorl::Sum16(Text("a"), 1, 0xFFF0), 0x0051);
    // With length 0 a null pointer is allowed and the start value is returned.
    EXPECT_EQ(Quorl::Sum16(nullptr, 0, 0x1234), 0x1234);
}
