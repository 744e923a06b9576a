#pragma once

#include "update/UpdateFailure.h"

// The console program's exit status, documented in its --help, man page and the README.
namespace Cli {

enum ExitCode : int
{
    kSuccess = 0,
    kUsageOrImage = 1,      // usage error, unusable image, update not confirmed
    kNoInstrument = 2,      // none connected, or none with the serial number given
    kStepFailed = 3,        // the instrument refused or failed a step
    kContactLost = 4,       // contact lost or time-out
    kVersionMismatch = 5,   // another version than the image's after the restart
    kUnusable = 6,          // an instrument is connected but cannot be used: held by another
                            // program, no permission, a driver of the system, no answer
    // Ended by a signal, after an orderly stop: 128 + the signal, as shells report it.
    kHangUp = 129,          // SIGHUP: the terminal or SSH session went away
    kInterrupted = 130,     // SIGINT: Ctrl-C twice during an update
    kTerminated = 143,      // SIGTERM: asked to stop
};

inline ExitCode ExitCodeFor(UpdateFailure failure)
{
    switch (failure) {
    case UpdateFailure::None:
        return kSuccess;
    case UpdateFailure::Image:
        return kUsageOrImage;
    case UpdateFailure::NoInstrument:
        return kNoInstrument;
    case UpdateFailure::ContactLost:
        return kContactLost;
    case UpdateFailure::VersionMismatch:
        return kVersionMismatch;
    case UpdateFailure::StepFailed:
        break;
    }
    return kStepFailed;
}

// A word for the result, in the JSON result object and the log: "success", "no-instrument"...
inline const char* ResultName(int code)
{
    switch (code) {
    case kSuccess:
        return "success";
    case kUsageOrImage:
        return "usage-or-image-error";
    case kNoInstrument:
        return "no-instrument";
    case kStepFailed:
        return "step-failed";
    case kContactLost:
        return "contact-lost";
    case kVersionMismatch:
        return "version-mismatch";
    case kUnusable:
        return "instrument-unusable";
    case kHangUp:
    case kInterrupted:
    case kTerminated:
        return "interrupted";
    default:
        return "failed";
    }
}

}  // namespace Cli
