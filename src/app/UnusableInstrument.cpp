/*
 * Sorts a failed USB result into a cause and words that cause for the user, with what to do about
 * it. UnusableInstrumentText takes its case from UnusableCause, so a caller that acts on the cause
 * and one that shows the text agree.
 */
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
    // The macro must expand to a string literal, as it is returned as a const char*.
    return HX_UDEV_RULE_FILE;
}

FailureCause UnusableCause(const Fenwix::USB::USBResult& why)
{
    if (why.code == Fenwix::USB::kUSBAlreadyOpened)
        return FailureCause::Held;
    // The system's error number is consulted only for a failed open: kUSBOpenFailed with EACCES
    // gives NoPermission, while another code with EACCES gives UsbUnavailable.
    if (why.code != Fenwix::USB::kUSBOpenFailed)
        return FailureCause::UsbUnavailable;
    // These numbers must differ from one another, or the switch does not compile.
    switch (why.systemError) {
    case EACCES:
        return FailureCause::NoPermission;
    case Platform::kErrKernelDriverActive:
        return FailureCause::KernelDriver;
    case Platform::kErrTimeout:
        return FailureCause::Silent;
    default:
        return FailureCause::UsbUnavailable;
    }
}

wxString UnusableInstrumentText(const Fenwix::USB::USBResult& why)
{
    // Every one of these is mended without restarting the tool: the instrument is scanned
    // again when it comes back on the bus.
    switch (UnusableCause(why)) {
    case FailureCause::Held:
        return wxString::Format(
            "ERROR: %s. Close the other program that uses your %s, then disconnect the instrument "
            "and connect it again.",
            Fenwix::USB::GetErrorText(why).c_str(), Texts::kDisplayName);
    case FailureCause::NoPermission:
        return wxString::Format(
            "ERROR: You have no permission to use the %s. Install the udev rule %s (see the README), "
            "then disconnect the instrument and connect it again.",
            Texts::kDisplayName, UdevRuleFile());
    case FailureCause::KernelDriver:
        return wxString::Format(
            "ERROR: A driver of the system holds your %s and cannot be detached from it. Unload that "
            "driver (see the README), then disconnect the instrument and connect it again.",
            Texts::kDisplayName);
    case FailureCause::Silent:
        return wxString::Format("ERROR: A %s was found, but it does not answer: switch it off and on.",
                                Texts::kDisplayName);
    // Takes UsbUnavailable, for which there is no special advice: the USB layer's own text is
    // shown.
    default:
        return "ERROR: " + Texts::FromPort(Fenwix::USB::GetErrorText(why));
    }
}

}  // namespace ToolApp
