/*
 * Packs the memory checksum, dump and write messages into frames and unpacks them again. Each
 * Write and Read pair handles the same fields in the same order between its Begin and End calls;
 * nothing on the wire names a field, so a change on one side needs its twin on the other. The
 * checksum messages can carry 7-bit integers, the others use fixed widths. The buffer position
 * counts bits, hence the division by 8 for the returned byte count.
 */
#include "protocol/it/ITMemory.h"

#include "core/ProtocolBase.h"

namespace Quorl::Protocol::IT {

std::uint32_t CReqChecksum::Write(CMsgBuffer& buffer)
{
    // BeginWrite reports through this flag which integer form the frame uses, so it has to run
    // before the first field that depends on it.
    bool sevenBit = false;
    BeginWrite(buffer, kId, &sevenBit);
    buffer.WriteU8(memory & 0xFFu);
    // The member has 16 bits but only its low byte travels: 0x0123 is sent as 0x23 and reads back
    // as 0x0023.
    buffer.WriteU8(selector & 0xFFu);
    if (sevenBit) {
        Write7BitU32(buffer, address);
        Write7BitU32(buffer, length);
    } else {
        buffer.WriteU32(address);
        buffer.WriteU32(length);
    }
    EndWrite(buffer);
    return buffer.GetPos() / 8;
}

std::uint32_t CReqChecksum::Read(CMsgBuffer& buffer)
{
    Port::CMsgHeader header;
    BeginRead(buffer, kId, &header);
    memory = buffer.ReadU8();
    selector = buffer.ReadU8();
    // The received header decides the form, so the reader follows the choice the sender made.
    if (header.sevenBit) {
        address = Read7BitU32(buffer);
        length = Read7BitU32(buffer);
    } else {
        address = buffer.ReadU32();
        length = buffer.ReadU32();
    }
    EndRead(buffer);
    return buffer.GetPos() / 8;
}

std::uint32_t CRpyChecksum::Write(CMsgBuffer& buffer)
{
    bool sevenBit = false;
    BeginWrite(buffer, kId, &sevenBit);
    buffer.WriteU8(memory & 0xFFu);
    if (sevenBit)
        Write7BitU32(buffer, checksum);
    else
        buffer.WriteU32(checksum);
    EndWrite(buffer);
    return buffer.GetPos() / 8;
}

std::uint32_t CRpyChecksum::Read(CMsgBuffer& buffer)
{
    Port::CMsgHeader header;
    BeginRead(buffer, kId, &header);
    memory = buffer.ReadU8();
    // Only the chosen branch runs, so the position advances over one form of the checksum.
    checksum = header.sevenBit ? Read7BitU32(buffer) : buffer.ReadU32();
    EndRead(buffer);
    return buffer.GetPos() / 8;
}

std::uint32_t CReqMemDump::Write(CMsgBuffer& buffer)
{
    BeginWrite(buffer, kId, nullptr);
    buffer.WriteU16(memory & 0xFFFFu);
    buffer.WriteU16(selector);
    buffer.WriteU32(address);
    buffer.WriteU32(length);
    EndWrite(buffer);
    return buffer.GetPos() / 8;
}

std::uint32_t CReqMemDump::Read(CMsgBuffer& buffer)
{
    BeginRead(buffer, kId, nullptr);
    memory = buffer.ReadU16();
    selector = buffer.ReadU16();
    address = buffer.ReadU32();
    length = buffer.ReadU32();
    EndRead(buffer);
    return buffer.GetPos() / 8;
}

std::uint32_t CAckMemDump::Write(CMsgBuffer& buffer)
{
    BeginWrite(buffer, kId, nullptr);
    // A status has to fit in 16 bits: 0x10000 would arrive as 0.
    buffer.WriteU16(status & 0xFFFFu);
    buffer.WriteU32(length);
    buffer.WriteBytes(data, length);
    EndWrite(buffer);
    return buffer.GetPos() / 8;
}

std::uint32_t CAckMemDump::Read(CMsgBuffer& buffer)
{
    BeginRead(buffer, kId, nullptr);
    status = buffer.ReadU16();
    length = buffer.ReadU32();
    // ReadBlock needs the announced length, so that field comes first; TrailerSize() keeps the
    // bytes behind the body out of the block.
    data = buffer.ReadBlock(length, TrailerSize());
    EndRead(buffer);
    return buffer.GetPos() / 8;
}

// Write and Read share this test so that both place the optional field alike. It looks at the
// local protocol object and not at the frame, so sender and receiver must be on the same side of
// revision 1.
bool CReqMemWrite::HasOptions() const
{
    return GetProtocol()->GetRevision() >= 1;
}

std::uint32_t CReqMemWrite::Write(CMsgBuffer& buffer)
{
    BeginWrite(buffer, kId, nullptr);
    buffer.WriteU16(memory & 0xFFFFu);
    buffer.WriteU16(selector);
    buffer.WriteU32(address);
    if (HasOptions())
        buffer.WriteU32(options);
    buffer.WriteU32(length);
    buffer.WriteBytes(data, length);
    EndWrite(buffer);
    return buffer.GetPos() / 8;
}

std::uint32_t CReqMemWrite::Read(CMsgBuffer& buffer)
{
    BeginRead(buffer, kId, nullptr);
    memory = buffer.ReadU16();
    selector = buffer.ReadU16();
    address = buffer.ReadU32();
    // At revision 0 options keeps its earlier value, 0 in a new object. Skipping a field that was
    // sent would make its four bytes pass for the length.
    if (HasOptions())
        options = buffer.ReadU32();
    length = buffer.ReadU32();
    data = buffer.ReadBlock(length, TrailerSize());
    EndRead(buffer);
    return buffer.GetPos() / 8;
}

std::uint32_t CAckMemWrite::Write(CMsgBuffer& buffer)
{
    BeginWrite(buffer, kId, nullptr);
    buffer.WriteU16(status & 0xFFFFu);
    buffer.WriteU32(written);
    EndWrite(buffer);
    return buffer.GetPos() / 8;
}

std::uint32_t CAckMemWrite::Read(CMsgBuffer& buffer)
{
    BeginRead(buffer, kId, nullptr);
    status = buffer.ReadU16();
    written = buffer.ReadU32();
    EndRead(buffer);
    return buffer.GetPos() / 8;
}

}  // namespace Quorl::Protocol::IT
