#pragma once

#include <cstdint>

#include "core/ProtocolBase.h"
#include "protocol/it/ITAck.h"
#include "protocol/it/ITInfo.h"
#include "protocol/it/ITMemory.h"
#include "protocol/it/ITTransfer.h"

namespace Quorl::Protocol::IT {

// Dispatcher of the IT protocol (id 2; frames of revisions 0 and 1 are accepted). Both sides
// derive from it: the host implements the instrument-side handlers (the first nine) as doing
// nothing, the simulated instrument the host-side ones. GUI thread only, like its port.
class CITBase : public Port::CProtocolBase {
public:
    static constexpr std::uint32_t kProtocolId = 2;
    static constexpr std::uint32_t kRevision = 1;  // the revision the host sends

    // port: not owned, must outlive the protocol. Registration is the creator's business.
    CITBase(Port::CPortBase* port, std::uint32_t revision);

    std::uint32_t GetProtocolId() const override { return kProtocolId; }
    // Frames of revision 2 or more and message ids above 17 are ignored.
    void Receive(CMsgBuffer& buffer, const Port::CMsgHeader& header) override;

    // Handlers of the messages the instrument receives.
    virtual void OnReqChecksum(const CReqChecksum& message) = 0;
    virtual void OnReqMemWrite(const CReqMemWrite& message) = 0;
    virtual void OnReqMemDump(const CReqMemDump& message) = 0;
    virtual void OnReqReset(const CReqReset& message) = 0;
    virtual void OnReqErase(const CReqErase& message) = 0;
    virtual void OnReqXfrEnd(const CReqXfrEnd& message) = 0;
    virtual void OnReqXfrData(const CReqXfrData& message) = 0;
    virtual void OnReqXfrBegin(const CReqXfrBegin& message) = 0;
    virtual void OnQryInfo(const CQryInfo& message) = 0;
    // Handlers of the messages the host receives.
    virtual void OnRpyChecksum(const CRpyChecksum& message) = 0;
    virtual void OnAckMemWrite(const CAckMemWrite& message) = 0;
    virtual void OnAckMemDump(const CAckMemDump& message) = 0;
    virtual void OnAckReset(const CAckReset& message) = 0;
    virtual void OnAckErase(const CAckErase& message) = 0;
    virtual void OnAckXfrEnd(const CAckXfrEnd& message) = 0;
    virtual void OnAckXfrData(const CAckXfrData& message) = 0;
    virtual void OnAckXfrBegin(const CAckXfrBegin& message) = 0;
    virtual void OnRpyInfo(const CRpyInfo& message) = 0;
};

}  // namespace Quorl::Protocol::IT
