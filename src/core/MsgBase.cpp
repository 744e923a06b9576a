/*
 * Passes the framing around a message's body on to its protocol, which must not be null: it is
 * used here without a check.
 */
#include "core/MsgBase.h"

#include "core/PortBase.h"
#include "core/ProtocolBase.h"

namespace Quorl::Port {

void CMsgBase::BeginWrite(CMsgBuffer& buffer, std::uint32_t messageId, bool* sevenBit)
{
    m_protocol->BeginWrite(buffer, messageId, sevenBit);
}

void CMsgBase::EndWrite(CMsgBuffer& buffer)
{
    m_protocol->EndWrite(buffer);
}

void CMsgBase::BeginRead(CMsgBuffer& buffer, std::uint32_t messageId, CMsgHeader* header)
{
    m_protocol->BeginRead(buffer, messageId, header);
}

std::uint16_t CMsgBase::EndRead(CMsgBuffer& buffer)
{
    return m_protocol->EndRead(buffer);
}

std::uint32_t CMsgBase::TrailerSize() const
{
    // Asked anew at each call; the message keeps no copy of the size.
    const CPortBase* port = m_protocol->GetPort();
    return port != nullptr ? port->GetTrailerSize() : 0;
}

}  // namespace Quorl::Port
