#pragma once

// Byte-level helpers for the image tests: big-endian fields, the header checksum and the
// bytes each checksum covers, written independently of the code under test.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace ImageTest {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kHeaderSize = 724;
constexpr std::size_t kRecordsOffset = 20;
constexpr std::size_t kRecordSize = 44;

inline std::uint32_t GetU32(const Bytes& bytes, std::size_t at)
{
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

inline void PutU32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// Offset of field `fieldOffset` of section record `index` in an OS file.
constexpr std::size_t RecordField(std::size_t index, std::size_t fieldOffset)
{
    return kRecordsOffset + index * kRecordSize + fieldOffset;
}
constexpr std::size_t kNameField = 0, kOffsetField = 4, kSizeField = 8, kChecksumField = 16,
                      kStoredSizeField = 20, kStoredChecksumField = 24;

// Recomputes the header checksum of the OS file at `fileOffset` after a test changed its header.
inline void ResealHeader(Bytes& bytes, std::size_t fileOffset = 0)
{
    unsigned sum = 0;
    for (std::size_t i = 8; i < kHeaderSize; ++i)
        sum += bytes[fileOffset + i];
    const unsigned checksum = ~sum & 0xFFFFu;
    bytes[fileOffset + 6] = static_cast<std::uint8_t>(checksum >> 8);
    bytes[fileOffset + 7] = static_cast<std::uint8_t>(checksum);
}

// [begin, end) ranges, relative to the OS file, of every byte a checksum covers: header
// bytes 8..723 and the stored bytes of each section in use.
inline std::vector<std::pair<std::size_t, std::size_t>> CoveredRanges(const Bytes& file)
{
    std::vector<std::pair<std::size_t, std::size_t>> ranges{{8, kHeaderSize}};
    for (std::size_t i = 0; i < file[19]; ++i) {
        const std::uint32_t storedSize = GetU32(file, RecordField(i, kStoredSizeField));
        const std::uint32_t length = storedSize != 0 ? storedSize : GetU32(file, RecordField(i, kSizeField));
        const std::size_t begin = GetU32(file, RecordField(i, kOffsetField));
        ranges.emplace_back(begin, begin + length);
    }
    return ranges;
}

}  // namespace ImageTest
