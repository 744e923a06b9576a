#pragma once

#include <cstdint>
#include <vector>

namespace Sim {

// The instrument's flash area: a run of erase blocks at a fixed address. Erasing sets a
// whole block to FF; programming can only clear bits (each byte becomes old AND new), so
// writing over unerased bytes gives what real flash would give, not the new data.
// Not thread-safe: the instrument model serialises every access.
class CFlash {
public:
    CFlash(std::uint32_t address, std::uint32_t size, std::uint32_t blockSize);

    std::uint32_t GetAddress() const { return m_address; }
    std::uint32_t GetSize() const { return static_cast<std::uint32_t>(m_bytes.size()); }
    std::uint32_t GetBlockSize() const { return m_blockSize; }
    std::uint32_t GetBlockCount() const { return m_blockCount; }

    // False (nothing changes) when the block lies outside the area.
    bool Erase(std::uint32_t block);
    void EraseAll();
    // Programs length bytes at offset (from the start of the area). False (nothing
    // changes) when the range leaves the area.
    bool Program(std::uint32_t offset, const std::uint8_t* data, std::uint32_t length);
    // True when [address, address + length) lies inside the area; offset is then its
    // position from the start of the area.
    bool Contains(std::uint32_t address, std::uint32_t length, std::uint32_t& offset) const;

    const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }

private:
    std::uint32_t m_address;
    std::uint32_t m_blockSize;
    std::uint32_t m_blockCount;
    std::vector<std::uint8_t> m_bytes;
};

}  // namespace Sim
