/*
 * Routes each received UI frame by its message id to one handler, which the derived class
 * implements.
 */
#include "protocol/ui/UIBase.h"

namespace Quorl::Protocol::UI {

CUIBase::CUIBase(Port::CPortBase* port) : CProtocolBase(port, kRevision) {}

void CUIBase::Receive(CMsgBuffer& buffer, const Port::CMsgHeader& header)
{
    // Checked before any field is decoded, because the message classes know only the layout of
    // this one revision. A frame that fails the test reaches no handler.
    if (header.revision != kRevision)
        return;
    switch (header.messageId) {
    case CReqBegin::kId: Deliver(this, buffer, &CUIBase::OnReqBegin); break;
    case CAckBegin::kId: Deliver(this, buffer, &CUIBase::OnAckBegin); break;
    case CReqEnd::kId: Deliver(this, buffer, &CUIBase::OnReqEnd); break;
    case CAckEnd::kId: Deliver(this, buffer, &CUIBase::OnAckEnd); break;
    case CQryInfo::kId: Deliver(this, buffer, &CUIBase::OnQryInfo); break;
    case CRpyInfo::kId: Deliver(this, buffer, &CUIBase::OnRpyInfo); break;
    case CReqText::kId: Deliver(this, buffer, &CUIBase::OnReqText); break;
    case CReqProgress::kId: Deliver(this, buffer, &CUIBase::OnReqProgress); break;
    default: break;
    }
}

}  // namespace Quorl::Protocol::UI
