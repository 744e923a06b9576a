#pragma once

#include <cstdint>

#include "image/BinSection.h"

namespace Quorl {

// An OS file ("BIN-file"): a 724-byte header with up to 16 section records, then the
// sections' stored bytes wherever the records' offsets put them. All integers big-endian.
//
//   offset  width      field
//   0       16 bits    version (hundredths: 205 is 2.05)
//   2       8 bits     format, must be 1
//   3       8 bits     reserved
//   4       16 bits    build
//   6       16 bits    headerChecksum: ~Sum16 of header bytes 8..723
//   8       11 bytes   reserved
//   19      8 bits     sectionCount, at most 16
//   20      16 x 44    section records (CBinSection)
//
// The object copies the header at construction and keeps a pointer to bytes it does not
// own (the resource, which outlives it). The header and sections are untrusted: nothing
// is ever read outside the size given at construction.
class CBinFile {
public:
    static constexpr std::uint32_t kHeaderSize = 724;
    static constexpr unsigned kMaxSections = 16;

    // Reads the header in field order. A file shorter than the header keeps a cleared
    // header and never validates.
    CBinFile(const std::uint8_t* data, std::uint32_t size);

    // In order, the first failing test makes the file invalid: shorter than the header;
    // bytes 0..7 all FF (erased memory); header checksum; format 1; at most 16 sections;
    // exactly one "CODE" among the sections in use; for each section in use: name
    // characters 20..7E, its stored bytes inside the file, and their checksum.
    bool IsValid() const;

    std::uint16_t GetVersion() const { return m_header.version; }
    std::uint16_t GetBuild() const { return m_header.build; }
    std::uint8_t GetSectionCount() const { return m_header.sectionCount; }
    // index 0..15; any other index gives an empty record.
    CBinSection GetSection(unsigned index) const;

    const std::uint8_t* GetData() const { return m_data; }
    std::uint32_t GetSize() const { return m_size; }

private:
    struct Header {
        std::uint16_t version = 0;
        std::uint8_t format = 0;
        std::uint8_t reserved1 = 0;
        std::uint16_t build = 0;
        std::uint16_t headerChecksum = 0;
        std::uint8_t reserved2[11] = {};
        std::uint8_t sectionCount = 0;
        CBinSection sections[kMaxSections];
    };

    bool IsBlank() const;
    bool HasOneCodeSection() const;
    bool IsSectionValid(const CBinSection& section) const;

    Header m_header;
    const std::uint8_t* m_data;  // not owned; the resource outlives this object
    std::uint32_t m_size;
};

}  // namespace Quorl
