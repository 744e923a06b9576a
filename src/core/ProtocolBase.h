#pragma once

#include <cstdint>
#include <string>

#include "core/MsgBuffer.h"
#include "core/MsgHeader.h"
#include "core/PortError.h"

namespace Quorl::Port {

class CPortBase;

// One message set bound to one port. The protocol does not register itself here: the classes
// that create protocols register them with the port and withdraw them before destroying them.
// Used on the GUI thread only, like its port.
class CProtocolBase {
public:
    // port: not owned, may be null (the placeholder); must outlive the protocol.
    CProtocolBase(CPortBase* port, std::uint32_t revision);
    virtual ~CProtocolBase() = default;
    CProtocolBase(const CProtocolBase&) = delete;
    CProtocolBase& operator=(const CProtocolBase&) = delete;

    // The result of an asynchronous Send, reported by the port when the write has finished.
    virtual void OnSendComplete(std::int32_t result);
    // A received frame for this protocol; the buffer's position is at the first body byte.
    virtual void Receive(CMsgBuffer& buffer, const CMsgHeader& header) = 0;
    virtual void OnConnect();
    virtual void OnDisconnect();
    virtual void OnError(const CPortError& error);
    virtual std::uint32_t GetProtocolId() const = 0;

    std::uint32_t GetRevision() const { return m_revision; }
    CPortBase* GetPort() const { return m_port; }

    // The port's Send with this protocol: -1 without a port.
    std::int32_t Send(CMsgBuffer& buffer);
    // The port's framing operations with this protocol as first argument. Without a port they
    // do nothing (EndRead returns 0).
    void BeginWrite(CMsgBuffer& buffer, std::uint32_t messageId, bool* sevenBit);
    void EndWrite(CMsgBuffer& buffer);
    void BeginRead(CMsgBuffer& buffer, std::uint32_t messageId, CMsgHeader* header);
    std::uint16_t EndRead(CMsgBuffer& buffer);
    // The port's text for the error; empty without a port.
    std::string GetErrorText(const CPortError& error) const;

private:
    std::uint32_t m_revision;
    CPortBase* m_port;  // not owned; must outlive the protocol
};

}  // namespace Quorl::Port
