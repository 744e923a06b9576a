#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Sim {

class IInstrumentHost;
struct SetupPacket;

// What the USB emulation serves: the instrument model (CInstrument), or a recorded instrument
// played back (CReplayInstrument). Every operation may be called from any thread; none is
// called with the emulation's lock held.
class IInstrumentModel {
public:
    enum class ControlResult {
        Answered,  // `out` holds the data stage
        Stalled,   // the request is not supported
        Unanswered // taken and never answered, until the host discards it
    };

    // How the instrument meets the host's claim of its interface.
    enum class ClaimAnswer {
        Accept,
        HeldByOther,   // another program has claimed it (EBUSY; the kernel names usbfs)
        KernelDriver,  // a kernel driver holds it and stays (EBUSY; the kernel names the driver)
    };

    virtual ~IInstrumentModel() = default;
    // host: not owned; null detaches (answers are then dropped).
    virtual void SetHost(IInstrumentHost* host) = 0;
    // One frame the host wrote (one bulk OUT receive); false when the instrument stalls it.
    virtual bool HandleFrame(const std::uint8_t* data, std::size_t length) = 0;
    virtual ControlResult Control(const SetupPacket& setup, std::vector<std::uint8_t>& out) = 0;
    // The host claims the interface (the faults of SimOptions come first); the model itself
    // accepts every claim.
    virtual ClaimAnswer Claim() { return ClaimAnswer::Accept; }
    // After IInstrumentHost::LeaveBus(true): the instrument boots and is about to come back.
    virtual void FinishReboot() = 0;
    // What the device on the bus looks like now (read when it is plugged).
    virtual std::uint16_t VendorId() const = 0;
    virtual std::uint16_t ProductId() const = 0;
    virtual std::string SerialNumber() const = 0;
    // Device + configuration descriptors, as the sysfs "descriptors" attribute holds them.
    virtual std::vector<std::uint8_t> SysfsDescriptors() const = 0;
    // The largest message the running program accepts: the buffer its receives fill.
    virtual std::uint32_t MessageSize() const = 0;
};

}  // namespace Sim
