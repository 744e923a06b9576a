/*
 * Decides whether the flash holds an OS that can boot, narrowing from the container to the OS file
 * to its compressed sections. The first check that fails ends the search with a one-word reason.
 */
#include "sim/model/BootCheck.h"

#include "image/BinFile.h"
#include "image/CabFile.h"
#include "osimage/SectionCompression.h"

namespace Sim {

BootImage CheckBootImage(const std::uint8_t* flash, std::uint32_t size)
{
    BootImage result;
    const Quorl::CCabFile cab(flash, size);
    if (!cab.IsValid()) {
        result.reason = "container";
        return result;
    }
    // Offset 0 would make the OS file start on the container's own first byte, so it counts as no
    // entry.
    if (!cab.IsPresent(0) || cab.GetOffset(0) == 0) {
        result.reason = "no-os-entry";
        return result;
    }
    const std::uint8_t* os = flash + cab.GetOffset(0);
    const std::uint32_t osSize = cab.GetSize(0);
    const Quorl::CBinFile bin(os, osSize);
    if (!bin.IsValid()) {
        result.reason = "checksum";
        return result;
    }
    for (unsigned i = 0; i < bin.GetSectionCount(); ++i) {
        const Quorl::CBinSection section = bin.GetSection(i);
        if (!section.IsCompressed())
            continue;
        // IsValid has already kept the stored bytes inside the file.
        if (!OsImage::InflatesToExactly(os + section.offset, section.storedSize, section.size)) {
            result.reason = "inflate";
            return result;
        }
    }
    // Set only after every section has passed, so a refused image keeps 0xFFFF for version and
    // build.
    result.valid = true;
    result.version = bin.GetVersion();
    result.build = bin.GetBuild();
    return result;
}

}  // namespace Sim
