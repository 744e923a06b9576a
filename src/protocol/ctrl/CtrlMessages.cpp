/*
 * Encodes and decodes the bodies of the Ctrl messages. Each Write and Read puts its fields between
 * a Begin and an End call of the base class, then turns the buffer position from bits into bytes
 * for its result. Nothing in a body labels the fields, so both sides must keep the same order.
 * Where a message has a separate 7-bit form, BeginWrite reports through sevenBit which one to
 * produce, and on reading the header tells which one arrived.
 */
#include "protocol/ctrl/CtrlMessages.h"

namespace Quorl::Protocol::Ctrl {

std::uint32_t CRpyVersion::Write(CMsgBuffer& buffer)
{
    bool sevenBit = false;
    BeginWrite(buffer, kId, &sevenBit);
    if (sevenBit) {
        // Bit 7 is lost for good in this form: a model of 0x85 goes out as 0x05, and Read cannot
        // restore it.
        buffer.WriteU8(model & 0x7Fu);
        buffer.WriteU8(variant & 0x7Fu);
        Write7BitU16(buffer, hardware);
        buffer.WriteU8(imageType & 0x7Fu);
        buffer.WriteU8(processor & 0x7Fu);
        Write7BitU16(buffer, version);
        Write7BitU16(buffer, build);
        Write7BitU32(buffer, serial);
    } else {
        buffer.WriteU8(model);
        buffer.WriteU8(variant);
        buffer.WriteU16(hardware);
        buffer.WriteU8(imageType & 0xFFu);
        buffer.WriteU8(processor & 0xFFu);
        buffer.WriteU16(version);
        buffer.WriteU16(build);
        buffer.WriteU32(serial);
    }
    EndWrite(buffer);
    return buffer.GetPos() / 8;
}

std::uint32_t CRpyVersion::Read(CMsgBuffer& buffer)
{
    Port::CMsgHeader header;
    BeginRead(buffer, kId, &header);
    // Single bytes take one byte in both forms, so they are read alike; only the wider fields
    // depend on sevenBit.
    model = buffer.ReadU8();
    variant = buffer.ReadU8();
    hardware = header.sevenBit ? Read7BitU16(buffer) : buffer.ReadU16();
    imageType = buffer.ReadU8();
    processor = buffer.ReadU8();
    if (header.sevenBit) {
        version = Read7BitU16(buffer);
        build = Read7BitU16(buffer);
        serial = Read7BitU32(buffer);
    } else {
        version = buffer.ReadU16();
        build = buffer.ReadU16();
        serial = buffer.ReadU32();
    }
    EndRead(buffer);
    return buffer.GetPos() / 8;
}

std::uint32_t CRpyProtocol::Write(CMsgBuffer& buffer)
{
    bool sevenBit = false;  // asked for, but both forms are the same
    BeginWrite(buffer, kId, &sevenBit);
    // The number of entries is known only after the loop, so a 0 holds the place of the count and
    // WriteBitsAt fills it in later. With protocol 2 at revision 1 and protocol 7 at revision 0,
    // the body is 2, 2, 1, 7, 0.
    const std::uint32_t countAt = buffer.GetPos();
    buffer.WriteU8(0);
    std::uint32_t count = 0;
    for (std::uint32_t id = 0; id < kProtocols; ++id) {
        if (!supported[id])
            continue;
        buffer.WriteU8(id);
        buffer.WriteU8(revision[id] & 0xFFu);
        ++count;
    }
    buffer.WriteBitsAt(countAt, count, 8);
    EndWrite(buffer);
    return buffer.GetPos() / 8;
}

std::uint32_t CRpyProtocol::Read(CMsgBuffer& buffer)
{
    BeginRead(buffer, kId, nullptr);
    // Only the flags are cleared. A revision from an earlier Read stays in place, so GetRevision
    // should be trusted only where IsSupported is true.
    for (bool& flag : supported)
        flag = false;
    const std::uint32_t count = buffer.ReadU8();
    for (std::uint32_t i = 0; i < count; ++i) {
        // Both bytes are read before the id is checked, so that an entry for an unknown protocol
        // still moves the buffer on to the next one. If an id comes twice, the later revision
        // wins.
        const std::uint32_t id = buffer.ReadU8();
        const std::uint32_t rev = buffer.ReadU8();
        if (id < kProtocols) {
            supported[id] = true;
            revision[id] = rev;
        }
    }
    EndRead(buffer);
    return buffer.GetPos() / 8;
}

bool CRpyProtocol::IsSupported(std::uint32_t protocolId) const
{
    // The range test must come first: it keeps a large id from indexing the array.
    return protocolId < kProtocols && supported[protocolId];
}

std::uint32_t CRpyProtocol::GetRevision(std::uint32_t protocolId) const
{
    // 0 is also a real revision, so this result alone does not tell whether the protocol is
    // supported.
    return protocolId < kProtocols ? revision[protocolId] : 0;
}

std::uint32_t CReqReboot::Write(CMsgBuffer& buffer)
{
    BeginWrite(buffer, kId, nullptr);
    // Bit 7 is cleared without asking for the form, so the byte has a single layout: 0x84 goes out
    // as 4.
    buffer.WriteU8(mode & 0x7Fu);
    EndWrite(buffer);
    return buffer.GetPos() / 8;
}

std::uint32_t CReqReboot::Read(CMsgBuffer& buffer)
{
    BeginRead(buffer, kId, nullptr);
    mode = buffer.ReadU8();
    EndRead(buffer);
    return buffer.GetPos() / 8;
}

std::uint32_t CReqBoot::Write(CMsgBuffer& buffer)
{
    bool sevenBit = false;
    BeginWrite(buffer, kId, &sevenBit);
    // At seven bits a byte, 32 bits need five bytes, so this form is one byte longer than the
    // plain one.
    if (sevenBit)
        Write7BitU32(buffer, address);
    else
        buffer.WriteU32(address);
    EndWrite(buffer);
    return buffer.GetPos() / 8;
}

std::uint32_t CReqBoot::Read(CMsgBuffer& buffer)
{
    Port::CMsgHeader header;
    BeginRead(buffer, kId, &header);
    address = header.sevenBit ? Read7BitU32(buffer) : buffer.ReadU32();
    EndRead(buffer);
    return buffer.GetPos() / 8;
}

std::uint32_t CQryVersionSpec::Write(CMsgBuffer& buffer)
{
    BeginWrite(buffer, kId, nullptr);
    buffer.WriteU8(imageType & 0xFFu);
    EndWrite(buffer);
    return buffer.GetPos() / 8;
}

std::uint32_t CQryVersionSpec::Read(CMsgBuffer& buffer)
{
    BeginRead(buffer, kId, nullptr);
    imageType = buffer.ReadU8();
    EndRead(buffer);
    return buffer.GetPos() / 8;
}

std::uint32_t CRpyVersionSpec::Write(CMsgBuffer& buffer)
{
    bool sevenBit = false;
    BeginWrite(buffer, kId, &sevenBit);
    // version and build follow whatever result says, so the layout stays fixed: in the plain form,
    // an untouched object sends 3 and then 0xFFFF twice.
    buffer.WriteU8(result & 0xFFu);
    if (sevenBit) {
        Write7BitU16(buffer, version);
        Write7BitU16(buffer, build);
    } else {
        buffer.WriteU16(version);
        buffer.WriteU16(build);
    }
    EndWrite(buffer);
    return buffer.GetPos() / 8;
}

std::uint32_t CRpyVersionSpec::Read(CMsgBuffer& buffer)
{
    Port::CMsgHeader header;
    BeginRead(buffer, kId, &header);
    result = buffer.ReadU8();
    if (header.sevenBit) {
        version = Read7BitU16(buffer);
        build = Read7BitU16(buffer);
    } else {
        version = buffer.ReadU16();
        build = buffer.ReadU16();
    }
    EndRead(buffer);
    return buffer.GetPos() / 8;
}

std::uint32_t CReqSetSerial::Write(CMsgBuffer& buffer)
{
    bool sevenBit = false;
    BeginWrite(buffer, kId, &sevenBit);
    if (sevenBit)
        Write7BitU32(buffer, serial);
    else
        buffer.WriteU32(serial);
    EndWrite(buffer);
    return buffer.GetPos() / 8;
}

std::uint32_t CReqSetSerial::Read(CMsgBuffer& buffer)
{
    Port::CMsgHeader header;
    BeginRead(buffer, kId, &header);
    // The header of this very frame decides the form, so the reader needs no setting of its own.
    serial = header.sevenBit ? Read7BitU32(buffer) : buffer.ReadU32();
    EndRead(buffer);
    return buffer.GetPos() / 8;
}

std::uint32_t CAckSetSerial::Write(CMsgBuffer& buffer)
{
    BeginWrite(buffer, kId, nullptr);
    // Only the low byte travels: a result of 256 would arrive as 0.
    buffer.WriteU8(result & 0xFFu);
    EndWrite(buffer);
    return buffer.GetPos() / 8;
}

std::uint32_t CAckSetSerial::Read(CMsgBuffer& buffer)
{
    BeginRead(buffer, kId, nullptr);
    result = buffer.ReadU8();
    EndRead(buffer);
    return buffer.GetPos() / 8;
}

}  // namespace Quorl::Protocol::Ctrl
