/*
 * Supplies the shared do-nothing protocol; its id of 0 is a filler, as it can sit in any slot.
 */
#include "core/ProtocolDummy.h"

namespace Quorl::Port {

CProtocolDummy::CProtocolDummy() : CProtocolBase(nullptr, 0) {}

CProtocolDummy& CProtocolDummy::Instance()
{
    static CProtocolDummy instance;
    return instance;
}

void CProtocolDummy::Receive(CMsgBuffer&, const CMsgHeader&) {}

std::uint32_t CProtocolDummy::GetProtocolId() const
{
    return 0;
}

}  // namespace Quorl::Port
