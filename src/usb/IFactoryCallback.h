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
    // GUI thread (device scan): a device took slot but could not be opened, for a reason the
    // user can act on: {2, access denied} another program holds it, {1, EACCES} no permission
    // on its device node, {1, kErrKernelDriverActive} a kernel driver holds it. It keeps its
    // slot unannounced until it leaves (OnDeviceRemoved).
    virtual void OnDeviceUnusable(int slot, const USBResult& result) = 0;
};

}  // namespace Fenwix::USB
