/*
 * Forwards a protocol's sending and framing calls to its port, passing the protocol itself along
 * so that the port can ask it for id and revision. Each call tests for a missing port first, which
 * lets the placeholder exist without one.
 */
#include "core/ProtocolBase.h"

#include "core/PortBase.h"

namespace Quorl::Port {

CProtocolBase::CProtocolBase(CPortBase* port, std::uint32_t revision)
    : m_revision(revision), m_port(port)
{
}

// Empty defaults: a derived protocol overrides just the events it reacts to.
void CProtocolBase::OnSendComplete(std::int32_t) {}
void CProtocolBase::OnConnect() {}
void CProtocolBase::OnDisconnect() {}
void CProtocolBase::OnError(const CPortError&) {}

std::int32_t CProtocolBase::Send(CMsgBuffer& buffer)
{
    return m_port != nullptr ? m_port->Send(this, buffer) : -1;
}

void CProtocolBase::BeginWrite(CMsgBuffer& buffer, std::uint32_t messageId, bool* sevenBit)
{
    // Without a port *sevenBit stays unwritten, so the caller should give it a value beforehand.
    if (m_port != nullptr)
        m_port->BeginWrite(this, buffer, messageId, sevenBit);
}

void CProtocolBase::EndWrite(CMsgBuffer& buffer)
{
    if (m_port != nullptr)
        m_port->EndWrite(this, buffer);
}

void CProtocolBase::BeginRead(CMsgBuffer& buffer, std::uint32_t messageId, CMsgHeader* header)
{
    if (m_port != nullptr)
        m_port->BeginRead(this, buffer, messageId, header);
}

std::uint16_t CProtocolBase::EndRead(CMsgBuffer& buffer)
{
    return m_port != nullptr ? m_port->EndRead(this, buffer) : 0;
}

std::string CProtocolBase::GetErrorText(const CPortError& error) const
{
    return m_port != nullptr ? m_port->GetErrorText(error) : std::string();
}

}  // namespace Quorl::Port
