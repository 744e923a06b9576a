/*
 * Gives message tests a port without hardware, plus helpers that turn frames into readable hex and
 * back. A message sent through CRecordingPort is copied into its list for the test to inspect,
 * while Deliver takes the opposite path and hands a frame to the base class's Receive. WriteFrame
 * skips the port and runs a message's own Write on a fresh buffer.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/PortUSBBase.h"

namespace QuorlTest {

using Bytes = std::vector<std::uint8_t>;

// "00 00 00 12 ..." -> bytes.
inline Bytes Hex(const std::string& text)
{
    Bytes bytes;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        // Digits are taken in pairs and the spaces between pairs are optional. A lone digit at the
        // end becomes a byte of its own, and std::stoul throws if no hex digit is found.
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

inline std::string ToHex(const Bytes& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t b : bytes) {
        if (!text.empty())
            text += ' ';
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Appends the frame's CRC to its first bytes.
inline Bytes WithCrc(Bytes frame)
{
    // The CRC is computed before anything is appended, so it covers only the original bytes; it
    // then goes on high byte first.
    const std::uint16_t crc = Quorl::Crc16(frame.data(), frame.size(), 0xFFFF);
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    frame.push_back(static_cast<std::uint8_t>(crc));
    return frame;
}

// A USB-framed port that keeps what it is asked to send. With sevenBit set it asks the
// messages for their 7-bit-clean forms, as a serial framing would.
class CRecordingPort : public Quorl::Port::CPortUSBBase {
public:
    // Holds one entry per SendSync or Send call, in call order. Raw sends leave no entry.
    std::vector<Bytes> sent;
    bool sevenBit = false;

    void SendSync(Quorl::Port::CProtocolBase*, Quorl::CMsgBuffer& buffer) override { Record(buffer); }
    std::int32_t Send(Quorl::Port::CProtocolBase*, Quorl::CMsgBuffer& buffer) override
    {
        Record(buffer);
        return 0;
    }
    void SendRawSync(Quorl::Port::CProtocolBase*, Quorl::CMsgBuffer&) override {}
    std::int32_t SendRaw(Quorl::Port::CProtocolBase*, Quorl::CMsgBuffer&) override { return -1; }
    void Purge() override {}
    std::string GetPortErrorText(const Quorl::Port::CPortError& error) const override
    {
        return "port error " + std::to_string(error.code) + "/" + std::to_string(error.detail);
    }
    void BeginWrite(Quorl::Port::CProtocolBase* protocol, Quorl::CMsgBuffer& buffer,
                    std::uint32_t messageId, bool* sevenBitOut) override
    {
        // The base class runs first so that the flag stored afterwards is the one the message
        // sees.
        CPortUSBBase::BeginWrite(protocol, buffer, messageId, sevenBitOut);
        if (sevenBitOut != nullptr)
            *sevenBitOut = sevenBit;
    }
    void BeginRead(Quorl::Port::CProtocolBase* protocol, Quorl::CMsgBuffer& buffer,
                   std::uint32_t messageId, Quorl::Port::CMsgHeader* header) override
    {
        CPortUSBBase::BeginRead(protocol, buffer, messageId, header);
        if (header != nullptr)
            header->sevenBit = sevenBit;
    }

    // Checks and dispatches a received frame, as the host port does.
    std::int32_t Deliver(const Bytes& frame)
    {
        // The buffer refers to the frame's bytes without owning them, and its size is given in
        // bits.
        Quorl::CMsgBuffer buffer(frame.data(), static_cast<std::uint32_t>(frame.size() * 8));
        return Receive(buffer);
    }

    using CPortUSBBase::GetLastHeader;

private:
    void Record(const Quorl::CMsgBuffer& buffer)
    {
        // The cursor marks the end of the message, so it must not be rewound before sending.
        // Copying lets the caller reuse its storage.
        sent.emplace_back(buffer.GetData(), buffer.GetData() + buffer.GetPos() / 8);
    }
};

// Writes one message into a fresh transmit buffer and returns the frame.
template <class Msg>
Bytes WriteFrame(Msg& message, std::size_t capacity = 256)
{
    Bytes storage(capacity, 0xEE);
    Quorl::CMsgBuffer buffer(storage.data(), static_cast<std::uint32_t>(capacity * 8));
    // The result is used as a byte count to trim the storage; if it exceeded the capacity, resize
    // would pad the frame with zeros.
    const std::uint32_t n = message.Write(buffer);
    storage.resize(n);
    return storage;
}

}  // namespace QuorlTest
