#pragma once

#include <cstdint>

#include "core/ProtocolBase.h"
#include "protocol/ctrl/CtrlMessages.h"

namespace Quorl::Protocol::Ctrl {

// Dispatcher of the Ctrl protocol (id 7, revision 0). Both sides derive from it: the host
// implements the instrument-side handlers (the first six) as doing nothing, the simulated
// instrument the host-side ones. GUI thread only, like its port.
class CCtrlBase : public Port::CProtocolBase {
public:
    static constexpr std::uint32_t kProtocolId = 7;
    static constexpr std::uint32_t kRevision = 0;

    // port: not owned, must outlive the protocol. Registration is the creator's business.
    explicit CCtrlBase(Port::CPortBase* port);

    std::uint32_t GetProtocolId() const override { return kProtocolId; }
    // Frames of other revisions than 0 and message ids above 9 are ignored.
    void Receive(CMsgBuffer& buffer, const Port::CMsgHeader& header) override;

    // Handlers of the messages the instrument receives.
    virtual void OnReqSetSerial(const CReqSetSerial& message) = 0;
    virtual void OnQryVersionSpec(const CQryVersionSpec& message) = 0;
    virtual void OnReqBoot(const CReqBoot& message) = 0;
    virtual void OnReqReboot(const CReqReboot& message) = 0;
    virtual void OnQryProtocol(const CQryProtocol& message) = 0;
    virtual void OnQryVersion(const CQryVersion& message) = 0;
    // Handlers of the messages the host receives.
    virtual void OnAckSetSerial(const CAckSetSerial& message) = 0;
    virtual void OnRpyVersionSpec(const CRpyVersionSpec& message) = 0;
    virtual void OnRpyProtocol(const CRpyProtocol& message) = 0;
    virtual void OnRpyVersion(const CRpyVersion& message) = 0;
};

}  // namespace Quorl::Protocol::Ctrl
