/*
 * Routes a received Ctrl frame to the virtual handler for its message. Receive picks the message
 * type by id; Deliver then decodes the buffer into a temporary of that type and calls the handler
 * with it, so a handler must copy what it wants to keep.
 */
#include "protocol/ctrl/CtrlBase.h"

namespace Quorl::Protocol::Ctrl {

CCtrlBase::CCtrlBase(Port::CPortBase* port) : CProtocolBase(port, kRevision) {}

void CCtrlBase::Receive(CMsgBuffer& buffer, const Port::CMsgHeader& header)
{
    // A frame of another revision is dropped before any decoding, without an error to the caller.
    if (header.revision != kRevision)
        return;
    switch (header.messageId) {
    case CQryVersion::kId: Deliver(this, buffer, &CCtrlBase::OnQryVersion); break;
    case CRpyVersion::kId: Deliver(this, buffer, &CCtrlBase::OnRpyVersion); break;
    case CQryProtocol::kId: Deliver(this, buffer, &CCtrlBase::OnQryProtocol); break;
    case CRpyProtocol::kId: Deliver(this, buffer, &CCtrlBase::OnRpyProtocol); break;
    case CReqReboot::kId: Deliver(this, buffer, &CCtrlBase::OnReqReboot); break;
    case CReqBoot::kId: Deliver(this, buffer, &CCtrlBase::OnReqBoot); break;
    case CQryVersionSpec::kId: Deliver(this, buffer, &CCtrlBase::OnQryVersionSpec); break;
    case CRpyVersionSpec::kId: Deliver(this, buffer, &CCtrlBase::OnRpyVersionSpec); break;
    case CReqSetSerial::kId: Deliver(this, buffer, &CCtrlBase::OnReqSetSerial); break;
    case CAckSetSerial::kId: Deliver(this, buffer, &CCtrlBase::OnAckSetSerial); break;
    default: break;
    }
}

}  // namespace Quorl::Protocol::Ctrl
