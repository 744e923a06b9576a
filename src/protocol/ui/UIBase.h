#pragma once

#include <cstdint>

#include "core/ProtocolBase.h"
#include "protocol/ui/UIMessages.h"

namespace Quorl::Protocol::UI {

// Dispatcher of the UI protocol (id 6, revision 1). Both sides derive from it: the host
// implements the instrument-side handlers (the first five) as doing nothing, the simulated
// instrument the host-side ones. GUI thread only, like its port.
class CUIBase : public Port::CProtocolBase {
public:
    static constexpr std::uint32_t kProtocolId = 6;
    static constexpr std::uint32_t kRevision = 1;

    // port: not owned, must outlive the protocol. Registration is the creator's business.
    explicit CUIBase(Port::CPortBase* port);

    std::uint32_t GetProtocolId() const override { return kProtocolId; }
    // Frames of other revisions than 1 and message ids above 7 are ignored.
    void Receive(CMsgBuffer& buffer, const Port::CMsgHeader& header) override;

    // Handlers of the messages the instrument receives.
    virtual void OnReqProgress(const CReqProgress& message) = 0;
    virtual void OnReqText(const CReqText& message) = 0;
    virtual void OnQryInfo(const CQryInfo& message) = 0;
    virtual void OnReqEnd(const CReqEnd& message) = 0;
    virtual void OnReqBegin(const CReqBegin& message) = 0;
    // Handlers of the messages the host receives.
    virtual void OnRpyInfo(const CRpyInfo& message) = 0;
    virtual void OnAckEnd(const CAckEnd& message) = 0;
    virtual void OnAckBegin(const CAckBegin& message) = 0;
};

}  // namespace Quorl::Protocol::UI
