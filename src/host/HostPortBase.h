#pragma once

#include "core/PortUSBBase.h"
#include "usb/USBDeviceInfo.h"

namespace Fenwix::Port {

// A port of the host: the USB framing plus the questions a protocol client asks about the
// instrument behind it. The update engine and the clients hold their port as CHostPortBase*,
// so they run against the real USB port and against a scripted test port alike.
// GetPortInfo (CPortBase) answers the largest message, in bytes, that the instrument which
// opened last accepts; 0 until one has opened, kept after it has gone.
class CHostPortBase : public Quorl::Port::CPortUSBBase
{
public:
    ~CHostPortBase() override = default;

    // True while the link to the instrument is open: frames can be sent and received.
    // GUI thread; never blocks.
    virtual bool IsConnected() const = 0;

    // The record of the instrument the port uses; null while the port waits for one; the
    // process-wide empty record (CUSBDeviceInfo::Empty) when the port has no way to reach a
    // device at all. The record belongs to the USB manager and stays valid until its device
    // leaves: do not keep the pointer beyond the handler that asked. GUI thread; never blocks.
    virtual const USB::CUSBDeviceInfo* GetDeviceInfo() const = 0;

    // Lets go of the instrument the port uses and takes the next free one that is connected,
    // or waits for one. False, changing nothing, where the port cannot change its instrument
    // (this default). GUI thread.
    virtual bool Reconnect() { return false; }

    // The largest frame, in bytes, that the port's transport carries in one transfer, whatever
    // the instrument accepts: a longer one is refused without being sent. Frames are sized
    // to the smaller of this and GetPortInfo. GUI thread; never blocks.
    virtual std::uint32_t GetMaxFrameSize() const = 0;
};

}  // namespace Fenwix::Port
