/*
 * Decodes incoming IT frames and passes them to handlers that a derived class supplies. Receive
 * filters by revision and chooses the message type by id, and Deliver does the reading and the
 * call. The handler runs inside Receive, so Receive returns only once the handler is done.
 */
#include "protocol/it/ITBase.h"

#include "protocol/MessageSupport.h"

namespace Quorl::Protocol::IT {

CITBase::CITBase(Port::CPortBase* port, std::uint32_t revision) : CProtocolBase(port, revision) {}

void CITBase::Receive(CMsgBuffer& buffer, const Port::CMsgHeader& header)
{
    // The limit is fixed and does not follow the revision given to the constructor: an object
    // built for revision 0 still takes frames of revision 1.
    if (header.revision > 1)
        return;
    // A new message needs a case here besides its handler; without one its frames reach default
    // and vanish silently.
    switch (header.messageId) {
    case CQryInfo::kId: Deliver(this, buffer, &CITBase::OnQryInfo); break;
    case CRpyInfo::kId: Deliver(this, buffer, &CITBase::OnRpyInfo); break;
    case CReqXfrBegin::kId: Deliver(this, buffer, &CITBase::OnReqXfrBegin); break;
    case CAckXfrBegin::kId: Deliver(this, buffer, &CITBase::OnAckXfrBegin); break;
    case CReqXfrData::kId: Deliver(this, buffer, &CITBase::OnReqXfrData); break;
    case CAckXfrData::kId: Deliver(this, buffer, &CITBase::OnAckXfrData); break;
    case CReqXfrEnd::kId: Deliver(this, buffer, &CITBase::OnReqXfrEnd); break;
    case CAckXfrEnd::kId: Deliver(this, buffer, &CITBase::OnAckXfrEnd); break;
    case CReqErase::kId: Deliver(this, buffer, &CITBase::OnReqErase); break;
    case CAckErase::kId: Deliver(this, buffer, &CITBase::OnAckErase); break;
    case CReqReset::kId: Deliver(this, buffer, &CITBase::OnReqReset); break;
    case CAckReset::kId: Deliver(this, buffer, &CITBase::OnAckReset); break;
    case CReqChecksum::kId: Deliver(this, buffer, &CITBase::OnReqChecksum); break;
    case CRpyChecksum::kId: Deliver(this, buffer, &CITBase::OnRpyChecksum); break;
    case CReqMemDump::kId: Deliver(this, buffer, &CITBase::OnReqMemDump); break;
    case CAckMemDump::kId: Deliver(this, buffer, &CITBase::OnAckMemDump); break;
    case CReqMemWrite::kId: Deliver(this, buffer, &CITBase::OnReqMemWrite); break;
    case CAckMemWrite::kId: Deliver(this, buffer, &CITBase::OnAckMemWrite); break;
    default: break;
    }
}

}  // namespace Quorl::Protocol::IT
