/*
 * Encodes and decodes a 16-bit status for acknowledgement types that differ only in m_messageId,
 * which is handed to BeginWrite and BeginRead.
 */
#include "protocol/it/ITAck.h"

namespace Quorl::Protocol::IT {

std::uint32_t CAckBase::Write(CMsgBuffer& buffer)
{
    BeginWrite(buffer, m_messageId, nullptr);
    buffer.WriteU16(status & 0xFFFFu);
    EndWrite(buffer);
    return buffer.GetPos() / 8;
}

std::uint32_t CAckBase::Read(CMsgBuffer& buffer)
{
    BeginRead(buffer, m_messageId, nullptr);
    status = buffer.ReadU16();
    EndRead(buffer);
    return buffer.GetPos() / 8;
}

}  // namespace Quorl::Protocol::IT
