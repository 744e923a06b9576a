#pragma once

#include <cstdint>
#include <string>

namespace Sim {

// What the instrument's loader finds in its flash when it starts the OS.
struct BootImage {
    bool valid = false;
    std::uint16_t version = 0xFFFF;
    std::uint16_t build = 0xFFFF;
    std::string reason;  // why the image was refused (one word, for the event log)
};

// Checks the flash contents as the tool checks its image (container table, OS file in entry
// 0, every checksum) and, beyond that, that every compressed section inflates to exactly
// its size. Never reads outside the given bytes.
BootImage CheckBootImage(const std::uint8_t* flash, std::uint32_t size);

}  // namespace Sim
