#include "image/CabFile.h"

#include "core/MsgBuffer.h"

namespace Quorl {
namespace {

// Ends are computed in 64 bits: offset + size - 1 overflows 32 bits for entries near the top.
std::uint64_t LastByte(std::uint32_t offset, std::uint32_t size)
{
    return static_cast<std::uint64_t>(offset) + size - 1;
}

}  // namespace

CCabFile::CCabFile(const std::uint8_t* data, std::uint32_t size)
    : m_totalSize(size), m_data(data)
{
    // The buffer spans only the bytes that exist, so a short container reads zeros.
    const std::uint32_t tableBytes = size < kTableSize ? size : kTableSize;
    CMsgBuffer buffer(data, tableBytes * 8);
    for (Entry& entry : m_entries) {
        entry.offset = buffer.ReadU32();
        entry.size = buffer.ReadU32();
    }
}

std::uint32_t CCabFile::GetOffset(unsigned index) const
{
    return index < kEntryCount ? m_entries[index].offset : kAbsent;
}

std::uint32_t CCabFile::GetSize(unsigned index) const
{
    return index < kEntryCount ? m_entries[index].size : 0;
}

bool CCabFile::IsPresent(unsigned index) const
{
    if (index >= kEntryCount)
        return false;
    const Entry& entry = m_entries[index];
    return entry.offset != kAbsent && entry.size != 0 && entry.size != kAbsent;
}

bool CCabFile::IsValid() const
{
    for (unsigned a = 0; a < kEntryCount; ++a) {
        if (!IsPresent(a))
            continue;
        for (unsigned b = a + 1; b < kEntryCount; ++b) {
            if (!IsPresent(b))
                continue;
            const Entry& ea = m_entries[a];
            const Entry& eb = m_entries[b];
            if (LastByte(ea.offset, ea.size) >= eb.offset && LastByte(eb.offset, eb.size) >= ea.offset)
                return false;
        }
    }

    bool anyPresent = false;
    for (unsigned i = 0; i < kEntryCount; ++i) {
        if (!IsPresent(i))
            continue;
        // An entry that reaches past the container would make its users read foreign memory.
        if (LastByte(m_entries[i].offset, m_entries[i].size) >= m_totalSize)
            return false;
        anyPresent = true;
    }
    return anyPresent;
}

}  // namespace Quorl
