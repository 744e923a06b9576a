#include "core/Checksum.h"

#include <array>

namespace Quorl {
namespace {

constexpr std::array<std::uint16_t, 256> MakeCrcTable()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = 0;
        std::uint16_t d = static_cast<std::uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit) {
            if ((crc ^ d) & 0x8000u)
                crc = static_cast<std::uint16_t>((crc << 1) ^ 0x1021u);
            else
                crc = static_cast<std::uint16_t>(crc << 1);
            d = static_cast<std::uint16_t>(d << 1);
        }
        table[i] = crc;
    }
    return table;
}

// Built by the compiler, so it is complete before any frame is sent or received
// and read-only for every thread.
constexpr std::array<std::uint16_t, 256> kCrcTable = MakeCrcTable();
static_assert(kCrcTable[1] == 0x1021 && kCrcTable[255] == 0x1EF0, "CRC table");

}  // namespace

std::uint16_t Crc16(const std::uint8_t* data, std::size_t length, std::uint16_t initial)
{
    unsigned crc = initial;
    for (std::size_t i = 0; i < length; ++i)
        crc = ((crc << 8) ^ kCrcTable[((crc >> 8) ^ data[i]) & 0xFFu]) & 0xFFFFu;
    return static_cast<std::uint16_t>(crc);
}

std::uint16_t Sum16(const std::uint8_t* data, std::size_t length, std::uint16_t initial)
{
    unsigned sum = initial;
    for (std::size_t i = 0; i < length; ++i)
        sum += data[i];
    return static_cast<std::uint16_t>(sum);
}

}  // namespace Quorl
