// Fuzzes the container and OS file checks with untrusted image bytes: the input is checked as
// a container (and each present entry as an OS file, as the update engine does with entry 0)
// and, on its own, as an OS file. A check that passes must leave everything it promised
// inside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "image/BinFile.h"
#include "image/CabFile.h"

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

void CheckBinFile(const std::uint8_t* data, std::uint32_t size)
{
    const Quorl::CBinFile bin(data, size);
    if (!bin.IsValid())
        return;
    Require(bin.GetSize() >= Quorl::CBinFile::kHeaderSize);
    Require(bin.GetSectionCount() <= Quorl::CBinFile::kMaxSections);
    unsigned codeSections = 0;
    for (unsigned i = 0; i < bin.GetSectionCount(); ++i) {
        const Quorl::CBinSection section = bin.GetSection(i);
        const std::uint64_t length = section.IsCompressed() ? section.storedSize : section.size;
        Require(section.offset + length <= size);
        codeSections += section.IsCode() ? 1 : 0;
    }
    Require(codeSections == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > UINT32_MAX)
        return 0;
    const auto size32 = static_cast<std::uint32_t>(size);

    const Quorl::CCabFile cab(data, size32);
    if (cab.IsValid()) {
        for (unsigned i = 0; i < Quorl::CCabFile::kEntryCount; ++i) {
            if (!cab.IsPresent(i))
                continue;
            Require(static_cast<std::uint64_t>(cab.GetOffset(i)) + cab.GetSize(i) <= size);
            CheckBinFile(data + cab.GetOffset(i), cab.GetSize(i));
        }
    }
    CheckBinFile(data, size32);
    return 0;
}
