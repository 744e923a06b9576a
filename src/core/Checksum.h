#pragma once

#include <cstddef>
#include <cstdint>

namespace Quorl {

// CRC-16/CCITT-FALSE (polynomial 0x1021, MSB first, no reflection, no final XOR) over
// `length` bytes, starting from `initial`. Every caller of the system passes 0xFFFF.
// A length of 0 returns `initial`. Re-entrant; the lookup table is built at compile time.
std::uint16_t Crc16(const std::uint8_t* data, std::size_t length, std::uint16_t initial);

// 16-bit additive byte sum: initial + every byte, modulo 65536. Re-entrant.
std::uint16_t Sum16(const std::uint8_t* data, std::size_t length, std::uint16_t initial);

}  // namespace Quorl
