/*
 * Gives a slot its read buffer once and resets its per-device state, so that the slot can be used
 * again.
 */
#include "usb/USBDeviceSlot.h"

namespace Fenwix::USB {

CUSBDeviceSlot::CUSBDeviceSlot(uint8_t index)
    : slotIndex(index), readBuffer(new uint8_t[kBufferSize])
{
}

void CUSBDeviceSlot::Clear()
{
    // An empty path is what IsSlotUsed takes as free.
    devicePath.clear();
    handle = Driver::kInvalidHandle;
    open = false;
    opening = false;
    readPending = false;
    writePending = false;
    closing = false;
    suspended = false;
    writeContext = 0;
    writeId = -1;
    info.reset();
}

}  // namespace Fenwix::USB
