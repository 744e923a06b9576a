#pragma once

#include <cstdint>

namespace Quorl {

// The container table at the start of the OS image resource ("CAB-file" in the tool's
// messages): four entries of (offset, size), 32-bit big-endian each, the offset counted
// from the start of the container. The entries' bytes follow wherever the offsets put them.
//
// The object only describes bytes it does not own (the resource, which outlives it); it
// copies the table at construction and never reads outside the size it was given.
class CCabFile {
public:
    static constexpr unsigned kEntryCount = 4;
    static constexpr std::uint32_t kTableSize = 32;
    static constexpr std::uint32_t kAbsent = 0xFFFFFFFF;

    // Reads the four entries from the first 32 bytes, offset before size. A container
    // shorter than its table reads the missing fields as 0 (absent entries).
    CCabFile(const std::uint8_t* data, std::uint32_t size);

    // Valid when at least one entry is present, no two present entries share a byte
    // (entries that touch are fine) and every present entry lies inside the container.
    bool IsValid() const;

    // index 0..3; other indexes read as an absent entry (offset FFFFFFFF, size 0).
    std::uint32_t GetOffset(unsigned index) const;
    std::uint32_t GetSize(unsigned index) const;
    // Present: offset not FFFFFFFF, size neither 0 nor FFFFFFFF. An absent entry's offset
    // and size mean nothing and must not be used to address bytes.
    bool IsPresent(unsigned index) const;

    const std::uint8_t* GetData() const { return m_data; }
    std::uint32_t GetTotalSize() const { return m_totalSize; }

private:
    struct Entry {
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
    };

    Entry m_entries[kEntryCount];
    std::uint32_t m_totalSize;
    const std::uint8_t* m_data;  // not owned; the resource outlives this object
};

}  // namespace Quorl
