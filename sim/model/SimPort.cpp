/*
 * Passes the frames built by the protocol servers straight on to the instrument within the call;
 * buffer positions count bits, hence the division by 8.
 */
#include "sim/model/SimPort.h"

#include "sim/model/Instrument.h"

namespace Sim {

void CSimPort::SendSync(Quorl::Port::CProtocolBase* protocol, Quorl::CMsgBuffer& buffer)
{
    Send(protocol, buffer);
}

std::int32_t CSimPort::Send(Quorl::Port::CProtocolBase*, Quorl::CMsgBuffer& buffer)
{
    m_instrument.EmitFrame(buffer.GetData(), buffer.GetPos() / 8);
    return 0;
}

std::uint32_t CSimPort::GetPortInfo() const
{
    return m_instrument.CurrentMessageSize();
}

}  // namespace Sim
