#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/model/IInstrumentHost.h"

namespace SimTest {

using Bytes = std::vector<std::uint8_t>;

// Big-endian field writers for hand-built frame bodies.
void Put8(Bytes& out, std::uint32_t value);
void Put16(Bytes& out, std::uint32_t value);
void Put32(Bytes& out, std::uint32_t value);
std::uint32_t Get16(const Bytes& in, std::size_t offset);
std::uint32_t Get32(const Bytes& in, std::size_t offset);

// A whole USB frame: length, protocol, revision, message id, body, CRC-16.
Bytes MakeFrame(std::uint32_t protocol, std::uint32_t revision, std::uint32_t message, const Bytes& body = {});
// The message id and body of an answer frame, after checking its length field and CRC.
bool FrameIsSound(const Bytes& frame);
std::uint32_t MessageOf(const Bytes& frame);
std::uint32_t ProtocolOf(const Bytes& frame);
Bytes BodyOf(const Bytes& frame);
std::string Hex(const Bytes& bytes);

// Stands in for the USB emulation: keeps the answer frames and the bus departures.
class CRecordingHost : public Sim::IInstrumentHost {
public:
    void SendFrame(const std::uint8_t* data, std::size_t length) override { frames.emplace_back(data, data + length); }
    void LeaveBus(bool returns) override { departures.push_back(returns); }
    void StallIn() override { ++inStalls; }

    std::vector<Bytes> frames;
    std::vector<bool> departures;
    int inStalls = 0;
};

}  // namespace SimTest
