#pragma once
#include <wx/string.h>

#include "update/UpdateFailure.h"
#include "usb/USBResult.h"

namespace ToolApp {

// What the user reads when an instrument is on the bus but cannot be opened: why, and what to do
// about it. `why` is the result of the USB layer's EVT_USB_DEVICE_UNUSABLE: {2, ...} another
// program holds the instrument, {1, EACCES} this user may not open it (no udev rule yet),
// {1, kErrKernelDriverActive} a kernel driver holds it, {1, kErrTimeout} it answers no request;
// any other result gives "ERROR: " and its transport text. Any thread.
wxString UnusableInstrumentText(const Fenwix::USB::USBResult& why);

// The same result as the key of the hints: Held, NoPermission, KernelDriver, Silent, or
// UsbUnavailable for any other.
FailureCause UnusableCause(const Fenwix::USB::USBResult& why);

// The file name of the udev rule that gives users access to the instrument.
const char* UdevRuleFile();

}  // namespace ToolApp
