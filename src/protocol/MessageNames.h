#pragma once

#include <cstdint>
#include <string>

namespace Quorl::Protocol {

// The name of a message for logs: "Ctrl CQryVersion", "IT CAckXfrData", "UI CReqText"; a
// message of a protocol or id this library does not know reads "protocol 5 message 3".
// Any thread; no I/O.
std::string MessageName(std::uint32_t protocolId, std::uint32_t messageId);

// The name of the message in a frame of the USB framing (protocol id at byte 4, message id at
// byte 12, both big-endian); "short frame" when the frame cannot hold a header. Reads only the
// header, never the body.
std::string FrameName(const std::uint8_t* frame, std::uint32_t length);

}  // namespace Quorl::Protocol
