#pragma once

#include <cstddef>
#include <cstdint>

namespace Sim {

// What the instrument model needs of whatever carries it (the USB emulation, or a test).
// Both calls are made with the model's lock held: an implementation must not call back
// into the model from inside them, only queue work.
class IInstrumentHost {
public:
    virtual ~IInstrumentHost() = default;
    // One answer frame for the bulk IN pipe; the bytes are only valid during the call.
    virtual void SendFrame(const std::uint8_t* data, std::size_t length) = 0;
    // Instead of an answer, the bulk IN endpoint stalls: it stays halted until the host
    // clears it.
    virtual void StallIn() = 0;
    // The instrument leaves the bus now. When `returns`, the host calls the model's
    // FinishReboot after the reboot time and puts the device back with a new address.
    virtual void LeaveBus(bool returns) = 0;
};

}  // namespace Sim
