#pragma once

#include <cstdint>

namespace Quorl::Port {
struct CPortError;
}

// Why an update did not end in success, as the engine reports it through GetFailure(). Set
// with every transition to Failed (the text that says it in words is shown at the same time),
// and when ProcessFile refuses to start an update. Callers such as the console program map
// it to their own result codes; the values are not part of any wire or file format.
enum class UpdateFailure : std::int32_t
{
    None = 0,          // no failure: idle, running, or ended in success
    Image,             // the image given to the update cannot be used
    NoInstrument,      // the update was asked for without an instrument attached
    StepFailed,        // the instrument refused a step, cannot do it, or answered out of turn
    ContactLost,       // the instrument left, the link failed, or a reply did not come in time
    VersionMismatch,   // back from the restart with another version than the image's, or not
                       // running its OS
};

// Why an update cannot start or did not end in success, as finely as the user's next step
// differs: the key of the programs' hints. The engine reports the causes of its own failures
// (GetFailureCause()); the programs add those they find themselves (an image file that cannot
// be read, an instrument that cannot be used, the user quitting). Not part of any format.
enum class FailureCause : std::int32_t
{
    None = 0,
    // The image
    ImageUnreadable,      // the image file cannot be read
    ImageDamaged,         // the image fails its checks
    ImageTooLarge,        // the image is larger than the instrument's OS area
    // The instrument cannot be used
    NoInstrument,         // none connected
    Held,                 // another program has it open
    NoPermission,         // this user may not open it
    KernelDriver,         // a driver of the system holds it
    Silent,               // on the bus, but it answers no request
    UsbUnavailable,       // the computer's USB system cannot be used
    MessageSizeTooSmall,  // its messages are too small for the update's requests
    // An update that was under way
    StillInOs,            // it did not start its update program when asked
    NoTransferProtocol,   // its update program cannot receive an OS
    Refused,              // it refused a step of the transfer, or reported a memory it cannot fill
    OutOfTurn,            // it answered out of turn
    DamagedMessage,       // a message arrived damaged (CRC, framing)
    LinkFailed,           // a USB transfer to or from it failed
    NoReply,              // a reply did not come in time
    Unplugged,            // it left the USB in the middle of a step
    WrongVersion,         // it came back from the restart with another version than the image's
    UpdaterAfterRestart,  // it came back from the restart running its update program
    Interrupted,          // the user ended the program during the update
};

// The kind of failure a cause belongs to.
UpdateFailure KindOf(FailureCause cause);

// The cause behind a port's failure report: a damaged message, or a failed USB transfer.
FailureCause CauseOf(const Quorl::Port::CPortError& error);
