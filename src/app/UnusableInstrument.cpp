#include "app/UnusableInstrument.h"

#include <cerrno>

#include "platform/Error.h"
#include "update/Texts.h"

#ifndef HX_UDEV_RULE_FILE
#error "HX_UDEV_RULE_FILE (the udev rule's file name) must be defined by the build"
#endif

namespace ToolApp {

const char* UdevRuleFile()
{
    return HX_UDEV_RULE_FILE;
}

wxString UnusableInstrumentText(const Fenwix::USB::USBResult& why)
{
    // Every one of these is mended without restarting the tool: the instrument is scanned
    // again when it comes back on the bus.
    if (why.code == Fenwix::USB::kUSBAlreadyOpened)
        return wxString::Format(
            "ERROR: %s. Close the other program that uses your %s, then disconnect the instrument "
            "and connect it again.",
            Fenwix::USB::GetErrorText(why).c_str(), Texts::kDisplayName);
    if (why.code == Fenwix::USB::kUSBOpenFailed && why.systemError == EACCES)
        return wxString::Format(
            "ERROR: You have no permission to use the %s. Install the udev rule %s (see the README), "
            "then disconnect the instrument and connect it again.",
            Texts::kDisplayName, UdevRuleFile());
    if (why.code == Fenwix::USB::kUSBOpenFailed && why.systemError == Platform::kErrKernelDriverActive)
        return wxString::Format(
            "ERROR: A driver of the system holds your %s and cannot be detached from it. Unload that "
            "driver (see the README), then disconnect the instrument and connect it again.",
            Texts::kDisplayName);
    return "ERROR: " + Texts::FromPort(Fenwix::USB::GetErrorText(why));
}

}  // namespace ToolApp
