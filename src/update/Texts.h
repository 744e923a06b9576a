#pragma once

#include <string>

#include <wx/string.h>

// Texts of the update logic that more than one class uses, and the conversion of the 8-bit
// texts that come from the instrument and the port.
namespace Texts {

// The instrument's display name, used where no attached instrument names itself.
constexpr const char* kDisplayName = "Vell Karsto HX";

// Refusals of input the instrument or the caller controls (not part of the instrument's own
// vocabulary): the transmit buffer, the image and the memory layout.
constexpr const char* kMessageSizeTooSmall =
    "ERROR: The instrument accepts messages of only %u bytes; the update needs at least %u.";
constexpr const char* kImageEmpty = "ERROR: The update image is empty.";
constexpr const char* kEraseBlockSizeZero =
    "ERROR: The instrument reports an erase block size of 0.";
// The image is larger than the area the instrument's memory layout offers for its OS (%u: the
// image's size, then the area's). Found before anything is erased.
constexpr const char* kImageTooLarge =
    "ERROR: The OS image is %u bytes, but the instrument has room for only %u bytes; the "
    "instrument was not changed. Use an OS image made for this instrument, and switch the "
    "instrument off and on to start its OS again.";

// Refusals of the instrument during the transfer; the instrument's status is passed on for
// the log and for support. Its update program takes a new transfer after a restart: the hint
// beside the text says so, in the words of the program that shows it.
constexpr const char* kNoTargetMemory =
    "ERROR: The instrument reports no memory to receive the update.";
constexpr const char* kEraseRefused =
    "ERROR: The instrument refused to erase block %u (status %u).";
constexpr const char* kDataRefused =
    "ERROR: The instrument refused the update's data at byte %u (status %u).";
// After the restart the instrument runs its update program instead of the new OS (%s: its name).
constexpr const char* kRestartedIntoUpdater =
    "ERROR: Update seems to have failed. %s restarted into its update program, not its OS.";
// Added to the waiting text while a rebooting instrument stays away.
constexpr const char* kNotBackHint =
    "The instrument has not come back after 60 seconds. Switch it off and on, or unplug it and "
    "plug it in again at the same USB port; the update goes on when it returns.";
constexpr const char* kEndRefused =
    "ERROR: The instrument refused to end the transfer (status %u).";

// "Unexpected <what>. State seems broken (<state>)." for a message or callback that arrived in
// the wrong state.
wxString StateBroken(const char* what, int state);

// An 8-bit text of the instrument or the port as a wxString: UTF-8 when it is valid UTF-8,
// else byte for byte (Latin-1), so no text is ever lost.
wxString FromPort(const std::string& text);

}  // namespace Texts
