#pragma once

#include <cstdint>

namespace Quorl {

// One 44-byte section record of an OS file header, fields in file order.
struct CBinSection {
    std::uint8_t name[4] = {};       // four characters 20..7E (hex), not terminated
    std::uint32_t offset = 0;        // start of the stored bytes, from the start of the OS file
    std::uint32_t size = 0;          // size of the content
    std::uint32_t loadAddress = 0;   // where the instrument puts it; for "CODE" its entry point
    std::uint32_t checksum = 0;      // ~(32-bit byte sum) of the content; low 16 bits tested when uncompressed
    std::uint32_t storedSize = 0;    // 0: stored as the `size` content bytes; else compressed, this many bytes
    std::uint32_t storedChecksum = 0;  // ~(32-bit byte sum) of the stored bytes when compressed; low 16 bits tested
    std::uint8_t reserved[16] = {};

    // The section that holds the program code, named "CODE" (all four characters).
    bool IsCode() const { return name[0] == 'C' && name[1] == 'O' && name[2] == 'D' && name[3] == 'E'; }
    bool IsCompressed() const { return storedSize != 0; }
};

}  // namespace Quorl
