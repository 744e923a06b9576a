#pragma once

#include <cstdint>

namespace Quorl::Port {

// What a receiving protocol learns of the frame in hand.
struct CMsgHeader {
    std::uint32_t protocolId = 0;
    std::uint32_t revision = 0;
    std::uint32_t messageId = 0;
    bool sevenBit = false;        // body in the 7-bit-clean forms; never on the USB framing
    std::uint32_t bodyLength = 0; // frame length - 18 on the USB framing
};

}  // namespace Quorl::Port
