#include "core/Checksum.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace Quorl {
namespace {

using CrcTable = std::array<std::uint16_t, 256>;

constexpr CrcTable MakeCrcTable()
{
    CrcTable table{};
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

// Eight bytes at a time: table k holds the CRC (from 0) of a byte followed by k zero bytes,
// so the CRC of eight bytes is the XOR of eight lookups, one per byte, with the running CRC
// folded into the first two. About five times the speed of one byte at a time; a data frame
// of 48 KB is checked twice per exchange (sent and received by the instrument).
constexpr std::array<CrcTable, 8> MakeSlicedTables()
{
    std::array<CrcTable, 8> tables{};
    tables[0] = MakeCrcTable();
    for (unsigned k = 1; k < 8; ++k)
        for (unsigned i = 0; i < 256; ++i) {
            const unsigned previous = tables[k - 1][i];
            tables[k][i] = static_cast<std::uint16_t>(((previous << 8) ^ tables[0][previous >> 8]) & 0xFFFFu);
        }
    return tables;
}

// Built by the compiler, so they are complete before any frame is sent or received and
// read-only for every thread.
constexpr std::array<CrcTable, 8> kCrcTables = MakeSlicedTables();
constexpr const CrcTable& kCrcTable = kCrcTables[0];
static_assert(kCrcTable[1] == 0x1021 && kCrcTable[255] == 0x1EF0, "CRC table");

}  // namespace

std::uint16_t Crc16(const std::uint8_t* data, std::size_t length, std::uint16_t initial)
{
    unsigned crc = initial;
    for (; length >= 8; data += 8, length -= 8)
        crc = kCrcTables[7][(crc >> 8) ^ data[0]] ^ kCrcTables[6][(crc & 0xFFu) ^ data[1]] ^
              kCrcTables[5][data[2]] ^ kCrcTables[4][data[3]] ^ kCrcTables[3][data[4]] ^
              kCrcTables[2][data[5]] ^ kCrcTables[1][data[6]] ^ kCrcTables[0][data[7]];
    for (std::size_t i = 0; i < length; ++i)
        crc = ((crc << 8) ^ kCrcTable[((crc >> 8) ^ data[i]) & 0xFFu]) & 0xFFFFu;
    return static_cast<std::uint16_t>(crc);
}

std::uint16_t Sum16(const std::uint8_t* data, std::size_t length, std::uint16_t initial)
{
    // Eight bytes at a time: the even and the odd bytes of a word are added into four 16-bit
    // lanes, which 128 words cannot overflow (128 * 2 * 255 < 65536); the lanes are then
    // folded into the sum. Four times the speed of one byte at a time for a data chunk.
    constexpr std::uint64_t kEveryOtherByte = 0x00FF00FF00FF00FFull;
    constexpr std::size_t kWordsPerFold = 128;
    std::uint64_t sum = initial;
    while (length >= 8) {
        const std::size_t words = std::min(length / 8, kWordsPerFold);
        std::uint64_t lanes = 0;
        for (std::size_t i = 0; i < words; ++i, data += 8) {
            std::uint64_t word;
            std::memcpy(&word, data, sizeof word);
            lanes += (word & kEveryOtherByte) + ((word >> 8) & kEveryOtherByte);
        }
        length -= words * 8;
        sum += (lanes & 0xFFFFu) + ((lanes >> 16) & 0xFFFFu) + ((lanes >> 32) & 0xFFFFu) + (lanes >> 48);
    }
    for (std::size_t i = 0; i < length; ++i)
        sum += data[i];
    return static_cast<std::uint16_t>(sum);
}

}  // namespace Quorl
