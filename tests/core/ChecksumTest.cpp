#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/Checksum.h"

namespace {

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

TEST(Sum16, AddsBytesModulo65536)
{
    EXPECT_EQ(Quorl::Sum16(Text("abc"), 3, 0), 294);
    EXPECT_EQ(static_cast<std::uint16_t>(~Quorl::Sum16(Text("abc"), 3, 0)), 0xFED9);
    const std::vector<std::uint8_t> ff(300, 0xFF);
    EXPECT_EQ(Quorl::Sum16(ff.data(), ff.size(), 0), 0x2AD4);
    EXPECT_EQ(Quorl::Sum16(Text("a"), 1, 0xFFF0), 0x0051);
    EXPECT_EQ(Quorl::Sum16(nullptr, 0, 0x1234), 0x1234);
}
