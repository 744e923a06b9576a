/*
 * Sorts failures in two steps: CauseOf turns a port error into a detailed cause, and KindOf
 * reduces a cause to its coarse kind. Either result of CauseOf ends as ContactLost in KindOf.
 */
#include "update/UpdateFailure.h"

#include "core/PortError.h"

UpdateFailure KindOf(FailureCause cause)
{
    // With no default label, a compiler can warn when a new cause is not listed here. A value
    // outside the enumeration drops out of the switch and becomes StepFailed.
    switch (cause) {
    case FailureCause::None:
        return UpdateFailure::None;
    case FailureCause::ImageUnreadable:
    case FailureCause::ImageDamaged:
    case FailureCause::ImageTooLarge:
        return UpdateFailure::Image;
    case FailureCause::NoInstrument:
    case FailureCause::Held:
    case FailureCause::NoPermission:
    case FailureCause::KernelDriver:
    case FailureCause::Silent:
    case FailureCause::UsbUnavailable:
        return UpdateFailure::NoInstrument;
    case FailureCause::DamagedMessage:
    case FailureCause::LinkFailed:
    case FailureCause::NoReply:
    case FailureCause::Unplugged:
        return UpdateFailure::ContactLost;
    case FailureCause::WrongVersion:
    case FailureCause::UpdaterAfterRestart:
        return UpdateFailure::VersionMismatch;
    case FailureCause::MessageSizeTooSmall:
    case FailureCause::StillInOs:
    case FailureCause::NoTransferProtocol:
    case FailureCause::Refused:
    case FailureCause::OutOfTurn:
    case FailureCause::Interrupted:  // the update did not run all its steps
        break;
    }
    return UpdateFailure::StepFailed;
}

FailureCause CauseOf(const Quorl::Port::CPortError& error)
{
    // The framing layer's codes are below 8; a send it could not make is the link's failure.
    const bool framing = error.code < 8 && error.code != Quorl::Port::kSendFailed;
    // A code of 8 or above gives LinkFailed; one below 8 gives DamagedMessage unless it equals
    // kSendFailed.
    return framing ? FailureCause::DamagedMessage : FailureCause::LinkFailed;
}
