#pragma once
#include "usb/USBResult.h"

namespace Fenwix::USB {

// What the USB manager tells the factory. Implementations only build an event and post it;
// they never wait for the GUI thread.
class IFactoryCallback
{
public:
    virtual ~IFactoryCallback() = default;
    // GUI thread (device scan): a device was identified into slot.
    virtual void OnDeviceAdded(int slot) = 0;
    // GUI thread (device scan): the device of slot left.
    virtual void OnDeviceRemoved(int slot) = 0;
    // GUI thread (codes 2, 12, 16) or the event-listener thread (code 15).
    virtual void OnFactoryError(const USBResult& result) = 0;
};

}  // namespace Fenwix::USB
