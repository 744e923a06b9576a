#pragma once

#include "core/PortBase.h"

namespace Quorl::Port {

// The USB framing. A frame, every integer big-endian:
//   0  frame length (32 bits: 16 + body + 2)     4  protocol id (32 bits, 0..14)
//   8  protocol revision (32 bits)              12  message id (32 bits)
//  16  body                                  16+n  CRC-16/CCITT-FALSE of every byte before it
// The concrete host port derives from it and supplies the transfers (slots 4 to 8, 12, 13).
// GUI thread only.
class CPortUSBBase : public CPortBase {
public:
    static constexpr std::uint32_t kHeaderSize = 16;
    static constexpr std::uint32_t kTrailerSize = 2;
    static constexpr std::uint32_t kMinFrameSize = kHeaderSize + kTrailerSize;

    // Frame check and dispatch, the first failing test deciding: shorter than 18 bytes or a
    // length field other than the received byte count: 3; CRC mismatch: 2; protocol id 15 or
    // more: 4. A frame that passes goes to the protocol in its slot (the buffer positioned at
    // the body) and gives 0 whatever that protocol does with it. Nothing is read before the
    // size test, and a rejected frame leaves the recorded header as it was.
    std::int32_t Receive(CMsgBuffer& buffer) override;
    std::uint32_t GetHeaderSize() const override { return kHeaderSize; }
    std::uint32_t GetTrailerSize() const override { return kTrailerSize; }
    std::int32_t GetPortStatus() const override { return 0; }
    std::uint32_t GetPortInfo() const override { return 0; }
    // Copies the header of the frame being dispatched to header when that is not null.
    void BeginRead(CProtocolBase* protocol, CMsgBuffer& buffer, std::uint32_t messageId,
                   CMsgHeader* header) override;
    // Leaves room for the length and writes protocol id, revision and message id; seven-bit
    // is always false here.
    void BeginWrite(CProtocolBase* protocol, CMsgBuffer& buffer, std::uint32_t messageId,
                    bool* sevenBit) override;
    // Reads the CRC at the cursor.
    std::uint16_t EndRead(CProtocolBase* protocol, CMsgBuffer& buffer) override;
    // Fills in the frame length and appends the CRC; the position ends behind the frame.
    void EndWrite(CProtocolBase* protocol, CMsgBuffer& buffer) override;

protected:
    // Meaningful only during a dispatch (undefined before the first frame).
    const CMsgHeader& GetLastHeader() const { return m_lastHeader; }

private:
    CMsgHeader m_lastHeader;
};

}  // namespace Quorl::Port
