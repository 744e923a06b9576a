#pragma once

#include <cstdint>
#include <string>

#include "core/MsgBuffer.h"
#include "core/MsgHeader.h"
#include "core/PortError.h"

namespace Quorl::Port {

class CProtocolBase;

// One connection to one instrument: a registry of 15 protocol slots indexed by protocol id,
// each never null (free slots hold CProtocolDummy), and the framing operations that the
// protocols and messages call. Not thread-safe: every operation is called on the GUI thread.
// None blocks except the concrete port's SendSync; none throws. The port owns no protocol.
class CPortBase {
public:
    static constexpr std::uint32_t kProtocolSlots = 15;

    CPortBase();
    virtual ~CPortBase() = default;
    CPortBase(const CPortBase&) = delete;
    CPortBase& operator=(const CPortBase&) = delete;

    // table[protocol.GetProtocolId()] = protocol (not owned; it must unregister before it is
    // destroyed). A protocol already there is replaced without notice. An id of 15 or more
    // is ignored.
    virtual void Register(CProtocolBase* protocol);
    // table[protocol.GetProtocolId()] = the placeholder, whoever is registered there.
    virtual void Unregister(CProtocolBase* protocol);

    // Checks a received frame and dispatches it; 0, or the framing error code.
    virtual std::int32_t Receive(CMsgBuffer& buffer) = 0;
    // Sends the buffer's first GetPos() / 8 bytes and returns when they are written.
    virtual void SendSync(CProtocolBase* protocol, CMsgBuffer& buffer) = 0;
    // Queues the buffer's first GetPos() / 8 bytes and returns at once: -1 when the write
    // failed to start. The completion goes to the protocol's OnSendComplete.
    virtual std::int32_t Send(CProtocolBase* protocol, CMsgBuffer& buffer) = 0;
    // Unused by this system's framing: sending without framing, and dropping queued output.
    virtual void SendRawSync(CProtocolBase* protocol, CMsgBuffer& buffer) = 0;
    virtual std::int32_t SendRaw(CProtocolBase* protocol, CMsgBuffer& buffer) = 0;
    virtual void Purge() = 0;
    virtual std::uint32_t GetHeaderSize() const = 0;
    virtual std::uint32_t GetTrailerSize() const = 0;
    // Unused by this system: a port-specific status word.
    virtual std::int32_t GetPortStatus() const = 0;
    // The largest message, in bytes, that the attached instrument accepts.
    virtual std::uint32_t GetPortInfo() const = 0;
    // Text of a concrete port's error (codes from 8 upwards); empty when there is none.
    virtual std::string GetPortErrorText(const CPortError& error) const = 0;
    virtual void BeginRead(CProtocolBase* protocol, CMsgBuffer& buffer, std::uint32_t messageId,
                           CMsgHeader* header) = 0;
    virtual void BeginWrite(CProtocolBase* protocol, CMsgBuffer& buffer, std::uint32_t messageId,
                            bool* sevenBit) = 0;
    virtual std::uint16_t EndRead(CProtocolBase* protocol, CMsgBuffer& buffer) = 0;
    virtual void EndWrite(CProtocolBase* protocol, CMsgBuffer& buffer) = 0;

    // True when any slot holds that very object.
    bool IsRegistered(const CProtocolBase* protocol) const;
    // OnConnect / OnDisconnect / OnError of every slot in id order, the placeholder included.
    void NotifyConnect();
    void NotifyDisconnect();
    void NotifyError(const CPortError& error);
    // The framing texts for codes 1..7, else GetPortErrorText.
    std::string GetErrorText(const CPortError& error) const;

protected:
    // The protocol in slot id (id < 15).
    CProtocolBase* ProtocolAt(std::uint32_t id) const { return m_protocols[id]; }

private:
    CProtocolBase* m_protocols[kProtocolSlots];  // not owned, never null
};

}  // namespace Quorl::Port
