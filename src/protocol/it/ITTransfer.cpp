/*
 * Packs and unpacks the requests that erase memory and carry an image to the target. CITProtocol
 * sends them in a fixed order: one erase per block, the begin request with the total size, the
 * data pieces, and the end request with the checksum. It waits for an acknowledgement after each.
 */
#include "protocol/it/ITTransfer.h"

namespace Quorl::Protocol::IT {

std::uint32_t CReqXfrBegin::Write(CMsgBuffer& buffer)
{
    BeginWrite(buffer, kId, nullptr);
    buffer.WriteU16(memory & 0xFFFFu);
    buffer.WriteU16(selector);
    buffer.WriteU32(address);
    buffer.WriteU32(size);
    EndWrite(buffer);
    return buffer.GetPos() / 8;
}

std::uint32_t CReqXfrBegin::Read(CMsgBuffer& buffer)
{
    BeginRead(buffer, kId, nullptr);
    memory = buffer.ReadU16();
    selector = buffer.ReadU16();
    address = buffer.ReadU32();
    size = buffer.ReadU32();
    EndRead(buffer);
    return buffer.GetPos() / 8;
}

std::uint32_t CReqXfrData::Write(CMsgBuffer& buffer)
{
    BeginWrite(buffer, kId, nullptr);
    // The length precedes the bytes because pieces differ in size: the last one carries whatever
    // remains of the image.
    buffer.WriteU32(length);
    buffer.WriteBytes(data, length);
    EndWrite(buffer);
    return buffer.GetPos() / 8;
}

std::uint32_t CReqXfrData::Read(CMsgBuffer& buffer)
{
    BeginRead(buffer, kId, nullptr);
    length = buffer.ReadU32();
    data = buffer.ReadBlock(length, TrailerSize());
    EndRead(buffer);
    return buffer.GetPos() / 8;
}

std::uint32_t CReqXfrEnd::Write(CMsgBuffer& buffer)
{
    BeginWrite(buffer, kId, nullptr);
    // The sum wraps at 16 bits: two pieces summing to 0xFFF0 and 0x0020 give 0x0010.
    buffer.WriteU16(checksum);
    EndWrite(buffer);
    return buffer.GetPos() / 8;
}

std::uint32_t CReqXfrEnd::Read(CMsgBuffer& buffer)
{
    BeginRead(buffer, kId, nullptr);
    checksum = buffer.ReadU16();
    EndRead(buffer);
    return buffer.GetPos() / 8;
}

std::uint32_t CReqErase::Write(CMsgBuffer& buffer)
{
    BeginWrite(buffer, kId, nullptr);
    buffer.WriteU16(memory & 0xFFFFu);
    buffer.WriteU16(selector);
    // Blocks count from 0: an image of 100000 bytes with blocks of 65536 needs blocks 0 and 1.
    buffer.WriteU32(block);
    EndWrite(buffer);
    return buffer.GetPos() / 8;
}

std::uint32_t CReqErase::Read(CMsgBuffer& buffer)
{
    BeginRead(buffer, kId, nullptr);
    memory = buffer.ReadU16();
    selector = buffer.ReadU16();
    block = buffer.ReadU32();
    EndRead(buffer);
    return buffer.GetPos() / 8;
}

}  // namespace Quorl::Protocol::IT
