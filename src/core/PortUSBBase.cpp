/*
 * Checks, takes apart and builds USB frames. Receive tests a whole frame and records its header
 * before dispatching it, because the protocol's handler gets that header back through BeginRead.
 * For sending, BeginWrite comes first, then the body, then EndWrite, which needs the final
 * position.
 */
#include "core/PortUSBBase.h"

#include <algorithm>

#include "core/ProtocolBase.h"

namespace Quorl::Port {

std::int32_t CPortUSBBase::Receive(CMsgBuffer& buffer)
{
    const std::uint32_t bytes = buffer.GetSize() / 8;
    if (bytes < kMinFrameSize)
        return kBufferSizeError;
    buffer.SetPos(0);
    if (buffer.ReadU32() != bytes)
        return kBufferSizeError;
    // A frame of 22 bytes has its CRC at byte 20 and a body of 4 bytes.
    const std::uint32_t crcAt = bytes - kTrailerSize;
    if (buffer.Peek(crcAt * 8, 16) != Crc16(buffer.GetData(), crcAt, 0xFFFF))
        return kMessageCrcError;
    const std::uint32_t id = buffer.ReadU32();
    if (id >= kProtocolSlots)
        return kUnknownProtocol;

    CMsgHeader header;
    header.protocolId = id;
    header.revision = buffer.ReadU32();
    header.messageId = buffer.ReadU32();
    header.sevenBit = false;
    header.bodyLength = bytes - kMinFrameSize;
    m_lastHeader = header;
    ProtocolAt(id)->Receive(buffer, m_lastHeader);
    return 0;
}

void CPortUSBBase::BeginRead(CProtocolBase*, CMsgBuffer&, std::uint32_t, CMsgHeader* header)
{
    if (header != nullptr)
        *header = m_lastHeader;
}

void CPortUSBBase::BeginWrite(CProtocolBase* protocol, CMsgBuffer& buffer, std::uint32_t messageId,
                              bool* sevenBit)
{
    // Positions count bits: this skips the 4-byte length field, unknown until EndWrite.
    buffer.SetPos(32);
    buffer.WriteU32(protocol->GetProtocolId());
    buffer.WriteU32(protocol->GetRevision());
    buffer.WriteU32(messageId);
    if (sevenBit != nullptr)
        *sevenBit = false;
}

std::uint16_t CPortUSBBase::EndRead(CProtocolBase*, CMsgBuffer& buffer)
{
    return buffer.ReadU16();
}

void CPortUSBBase::EndWrite(CProtocolBase*, CMsgBuffer& buffer)
{
    const std::uint32_t n = buffer.GetPos() / 8;
    // The length must be in place before the CRC is computed, since the CRC covers it.
    buffer.WriteBitsAt(0, n + kTrailerSize, 32);
    buffer.WriteU16(Crc16(buffer.GetData(), std::min(n, buffer.GetSize() / 8), 0xFFFF));
}

}  // namespace Quorl::Port
