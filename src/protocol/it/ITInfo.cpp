/*
 * Encodes and decodes the memory layout reply table by table, each count ahead of its entries so
 * that the reader knows how many follow.
 */
#include "protocol/it/ITInfo.h"

namespace Quorl::Protocol::IT {

std::uint32_t CRpyInfo::Write(CMsgBuffer& buffer)
{
    BeginWrite(buffer, kId, nullptr);
    for (const Table& table : tables) {
        // Masked before the limit test, so that the writer decides on the same number the reader
        // will see: 0x10002 travels as 2, followed by two entries.
        const std::uint32_t count = table.count & 0xFFFFu;  // what travels
        buffer.WriteU16(count);
        if (count > kMaxEntries)
            continue;
        for (std::uint32_t i = 0; i < count; ++i)
            for (std::uint32_t value : table.entries[i])
                buffer.WriteU32(value);
    }
    EndWrite(buffer);
    return buffer.GetPos() / 8;
}

std::uint32_t CRpyInfo::Read(CMsgBuffer& buffer)
{
    BeginRead(buffer, kId, nullptr);
    for (Table& table : tables) {
        table.count = buffer.ReadU16();
        if (table.count > kMaxEntries)
            continue;
        for (std::uint32_t i = 0; i < table.count; ++i)
            for (std::uint32_t& value : table.entries[i])
                value = buffer.ReadU32();
    }
    EndRead(buffer);
    return buffer.GetPos() / 8;
}

}  // namespace Quorl::Protocol::IT
