#pragma once

#include <cstdint>

#include "core/MsgBuffer.h"
#include "core/MsgHeader.h"

namespace Quorl::Port {

class CProtocolBase;

// A message of some protocol, able to write itself into a frame and read itself out of one.
// Messages are short-lived stack values: a sender fills one and writes it into its transmit
// buffer; a dispatcher reads one from the received frame and hands it to a handler.
class CMsgBase {
public:
    // protocol: not owned, must outlive the message; reading and writing go through its port.
    explicit CMsgBase(CProtocolBase* protocol) : m_protocol(protocol) {}

    // Header, body and trailer at position 0 onwards; returns GetPos() / 8, the bytes to send.
    virtual std::uint32_t Write(CMsgBuffer& buffer) = 0;
    // Body at the buffer's position, then the trailer; returns GetPos() / 8. Fields that lie
    // beyond the received bytes read as 0.
    virtual std::uint32_t Read(CMsgBuffer& buffer) = 0;

    void BeginWrite(CMsgBuffer& buffer, std::uint32_t messageId, bool* sevenBit);
    void EndWrite(CMsgBuffer& buffer);
    void BeginRead(CMsgBuffer& buffer, std::uint32_t messageId, CMsgHeader* header);
    std::uint16_t EndRead(CMsgBuffer& buffer);

    CProtocolBase* GetProtocol() const { return m_protocol; }

protected:
    ~CMsgBase() = default;
    CMsgBase(const CMsgBase&) = default;
    CMsgBase& operator=(const CMsgBase&) = default;

    // Bytes that close a frame behind the body (the CRC on the USB framing); 0 without a port.
    // Blocks read in place stop before them.
    std::uint32_t TrailerSize() const;

private:
    CProtocolBase* m_protocol;  // not owned
};

}  // namespace Quorl::Port
