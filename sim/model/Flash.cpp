/*
 * Models flash as a byte vector: erased cells read FF, Program clears bits, and ranges outside the
 * area are refused before any byte changes.
 */
#include "sim/model/Flash.h"

#include <algorithm>

namespace Sim {

// The block count rounds up, so 100 bytes in blocks of 32 give 4 blocks, the last only 4 bytes
// long.
CFlash::CFlash(std::uint32_t address, std::uint32_t size, std::uint32_t blockSize)
    : m_address(address),
      m_blockSize(blockSize == 0 ? 1 : blockSize),
      m_blockCount((size + m_blockSize - 1) / m_blockSize),
      m_bytes(size, 0xFF)
{
}

bool CFlash::Erase(std::uint32_t block)
{
    if (block >= m_blockCount)
        return false;
    const std::size_t begin = static_cast<std::size_t>(block) * m_blockSize;
    const std::size_t end = std::min(m_bytes.size(), begin + m_blockSize);
    std::fill(m_bytes.begin() + begin, m_bytes.begin() + end, 0xFF);
    return true;
}

void CFlash::EraseAll()
{
    std::fill(m_bytes.begin(), m_bytes.end(), 0xFF);
}

bool CFlash::Program(std::uint32_t offset, const std::uint8_t* data, std::uint32_t length)
{
    // Summed in 64 bits, since offset + length could wrap around in 32 and slip past the test.
    if (static_cast<std::uint64_t>(offset) + length > m_bytes.size())
        return false;
    std::uint8_t* cell = m_bytes.data() + offset;
    // Bits already 0 stay 0: programming F0 over 3C leaves 30.
    for (std::uint32_t i = 0; i < length; ++i)
        cell[i] &= data[i];
    return true;
}

bool CFlash::Contains(std::uint32_t address, std::uint32_t length, std::uint32_t& offset) const
{
    if (address < m_address)
        return false;
    const std::uint64_t start = address - m_address;
    if (start + length > m_bytes.size())
        return false;
    offset = static_cast<std::uint32_t>(start);
    return true;
}

}  // namespace Sim
