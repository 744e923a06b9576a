#pragma once

#include <cstdint>

namespace Quorl::Port {

// A port's failure report. Codes 1..7 belong to the framing layer (CPortBase::GetErrorText);
// codes from 8 upwards to the concrete port, whose transport failures fill `detail`.
struct CPortError {
    std::int32_t code = 0;    // 0: no error
    std::uint32_t detail = 0; // 0 for the framing errors
};

// Framing error codes.
enum : std::int32_t {
    kPortFailure = 1,
    kMessageCrcError = 2,
    kBufferSizeError = 3,
    kUnknownProtocol = 4,
    kUnregisteredProtocol = 5,
    kSendFailed = 6,
    kUnknownMessage = 7,
};

}  // namespace Quorl::Port
