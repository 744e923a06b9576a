/*
 * Turns a failure cause, the program that asks and the state of the instrument's OS into advice
 * for the user, and builds the other fixed texts about waiting, quitting, battery power and logs.
 * Hint and TryAgainHint both go through HintWith, which picks a row from one of three constant
 * tables and then replaces the %...% tokens in a copy of its text. The tables for an unchanged or
 * a fully written OS hold only the causes whose advice differs there; other causes fall back to
 * kHints. Nothing is kept between calls, so they can come in whatever order.
 */
#include "app/Hints.h"

#include <algorithm>
#include <iterator>

#include "app/FileNameText.h"
#include "app/InstalledDocs.h"
#include "app/UsbListing.h"

namespace ToolApp {

namespace {

// In the texts: %next% is how to try the update again, %back% what happens once the instrument
// is connected again (the window finds it by itself; the console program must be run again),
// %usb-list% the system's list of USB devices (UsbListing.h), %readme% the README installed on this
// computer (InstalledDocs.h).
struct HintRow
{
    // The key of the row. Find takes the first match, so a second row with the same cause in the
    // same table would never be shown; the same cause may stand once in each of the three tables.
    FailureCause cause;
    const char* text;
};

// The fallback table, used for an incomplete OS and for each cause that the other two tables leave
// out. Its rows on failures during the update therefore have to warn of the worst state, an OS
// that may be incomplete. A new cause needs a row here, or its hint comes out empty in the states
// that have no row of their own.
constexpr HintRow kHints[] = {
    {FailureCause::ImageUnreadable,
     "Check the file's name and that you may read it, then %next%."},
    {FailureCause::ImageDamaged,
     "The OS image is damaged, so nothing was sent and your instrument is unchanged. If you gave a file "
     "with --image, download it again; otherwise install this tool again."},
    {FailureCause::ImageTooLarge,
     "An OS image larger than the instrument's memory is not made for this instrument. If you gave a file "
     "with --image, check that it is this instrument's OS image; otherwise keep the log and ask the "
     "maker's support."},
    {FailureCause::NoInstrument,
     "Connect the instrument with a USB cable that carries data and switch it on (%usb-list% then lists it), "
     "then %next%."},
    {FailureCause::Held,
     "Only one program at a time can use the instrument: a second window of this tool, hx-os-update-cli "
     "or a program of the maker may have it. Once that program is closed and the instrument is connected "
     "again, %back%."},
    {FailureCause::NoPermission,
     "On Linux a user may open a USB device only where a udev rule allows it; the tool's package installs "
     "the rule (\"Using a real instrument\" in %readme% says how). Once it is installed and the instrument "
     "is connected again, %back%."},
    {FailureCause::KernelDriver,
     "\"lsusb -t\" names the driver (Driver= on the instrument's line): unload it with \"modprobe -r\", or "
     "keep it from loading with a blacklist line in /etc/modprobe.d/. Once the instrument is connected "
     "again, %back%."},
    {FailureCause::Silent,
     "The instrument is on the USB but answers no request. If it still does not answer after you have "
     "switched it off and on, connect it to another USB port or with another cable. Once it answers, "
     "%back%."},
    {FailureCause::UsbUnavailable,
     "This tool cannot reach the computer's USB devices. Check that USB works (%usb-list% lists your devices), "
     "then %next%."},
    {FailureCause::MessageSizeTooSmall,
     "The instrument reports a message size too small for an update. Switch it off and on, then %next%; "
     "if this message comes back, keep the log and ask the maker's support."},
    {FailureCause::StillInOs,
     "The instrument did not start its update program when asked; it still runs its old OS, unchanged. "
     "Switch it off and on, then %next%."},
    {FailureCause::NoTransferProtocol,
     "The instrument's update program cannot receive an OS from this tool; nothing was written. Switch it "
     "off and on, then %next%; if this message comes back, keep the log and ask the maker's support."},
    {FailureCause::Refused,
     "The instrument refused a step of the update, and its OS may now be incomplete: until an update "
     "succeeds it starts only its update program. Switch it off and on, then %next%."},
    {FailureCause::OutOfTurn,
     "The instrument answered out of turn, and its OS may now be incomplete: until an update succeeds it "
     "starts only its update program. Switch it off and on, then %next%."},
    {FailureCause::DamagedMessage,
     "A message from the instrument arrived damaged, which points to a poor USB connection. Connect the "
     "instrument directly to the computer (no hub) with a short cable, switch it off and on, then %next%."},
    {FailureCause::LinkFailed,
     "The USB connection to the instrument failed. Connect it directly to the computer (no hub), with "
     "another cable if you have one, switch it off and on, then %next%."},
    {FailureCause::NoReply,
     "The instrument stopped answering, and its OS may now be incomplete. Switch it off and on, then "
     "%next%; if it happens again, connect it to another USB port or with another cable."},
    {FailureCause::Unplugged,
     "The instrument left the USB during the update: its cable came loose, or it was switched off. Its OS "
     "may now be incomplete. Connect it, switch it on, then %next%."},
    {FailureCause::WrongVersion,
     "The instrument restarted with another OS version than the one sent, so the update did not take. "
     "Switch it off and on, then %next%; if the version stays wrong, keep the log and ask the maker's "
     "support."},
    {FailureCause::UpdaterAfterRestart,
     "The new OS did not start, so the instrument runs only its update program until an update "
     "succeeds. Switch it off and on; if it still does not start its OS, %next%."},
    {FailureCause::Interrupted,
     "The update was stopped before it ended: the instrument is left without a working OS and starts only "
     "its update program. To install its OS, %next%."},
};

// The same causes before anything was erased: the instrument's OS is as it was.
constexpr HintRow kUnchangedHints[] = {
    {FailureCause::Refused,
     "The instrument refused a step of the update before anything was erased, so its OS is unchanged. "
     "Switch it off and on, then %next%."},
    {FailureCause::OutOfTurn,
     "The instrument answered out of turn before anything was erased, so its OS is unchanged. Switch it "
     "off and on, then %next%."},
    {FailureCause::NoReply,
     "The instrument stopped answering before anything was erased, so its OS is unchanged. Switch it off "
     "and on, then %next%; if it happens again, connect it to another USB port or with another cable."},
    {FailureCause::Unplugged,
     "The instrument left the USB before anything was erased: its cable came loose, or it was switched "
     "off. Its OS is unchanged. Connect it, switch it on, then %next%."},
    {FailureCause::Interrupted,
     "The update was stopped before anything was erased, so the instrument's OS is unchanged; if it stays "
     "in its update program, switch it off and on. To update it, %next%."},
};

// The same causes once the whole new OS was written, before the instrument restarted into it.
constexpr HintRow kWrittenHints[] = {
    {FailureCause::Unplugged,
     "The instrument left the USB after its new OS was written, before it came back from its restart. "
     "Connect it and switch it on: it starts the new OS; if it starts only its update program, %next%."},
    {FailureCause::Interrupted,
     "The update was stopped after the new OS was written, before the instrument restarted into it. "
     "Switch it off and on: it starts the new OS; if it starts only its update program, %next%."},
};

// Searches the half-open range from begin to end in order. The result points into one of the
// constant tables, so it stays valid for the whole run; null means that the table has no row for
// the cause, which HintWith takes as the sign to try the next one.
const HintRow* Find(const HintRow* begin, const HintRow* end, FailureCause cause)
{
    const HintRow* row = std::find_if(begin, end, [cause](const HintRow& r) { return r.cause == cause; });
    return row == end ? nullptr : row;
}

// Puts one of two wordings in place of each occurrence of the token; a text without the token is
// left as it is, so HintWith can call this for every row without looking first.
void Fill(wxString& text, const char* token, const char* window, const char* console, Program program)
{
    text.Replace(token, program == Program::Window ? window : console);
}

// The hint of `cause` with `next` as the way to try the update again.
wxString HintWith(FailureCause cause, Program program, InstrumentOs os, const char* next)
{
    // The table for the OS state is tried first, then kHints. Refused with Unchanged finds its own
    // row and says that the OS is unchanged; LinkFailed with Unchanged has no row there and gets
    // the general text, which says nothing about the OS. With Incomplete, row stays null and
    // kHints is searched directly.
    const HintRow* row = nullptr;
    if (os == InstrumentOs::Unchanged)
        row = Find(std::begin(kUnchangedHints), std::end(kUnchangedHints), cause);
    else if (os == InstrumentOs::NewOsWritten)
        row = Find(std::begin(kWrittenHints), std::end(kWrittenHints), cause);
    if (row == nullptr)
        row = Find(std::begin(kHints), std::end(kHints), cause);
    // No table knows the cause, FailureCause::None for example: the empty text tells the caller
    // that there is no advice to show.
    if (row == nullptr)
        return wxString();
    // A copy, since the rows are shared constants. The tokens are then replaced one after the
    // other, each over the whole text, so text put in early is searched again for the later
    // tokens. The README's path comes last, so a folder name that happens to look like a token
    // stays as it is.
    wxString text = row->text;
    text.Replace("%next%", next);
    Fill(text, "%back%", "this window finds it by itself", "run the command again", program);
    text.Replace("%usb-list%", UsbListingTool());
    // Finding the README asks the file system, so it is done only for a row that mentions it.
    // Without an installed copy the sentence still reads well with the plain words "the README"; a
    // real path goes through FileNameText because the hint ends up on a terminal or in a window.
    if (text.Contains("%readme%")) {
        const wxString readme = InstalledReadme();
        text.Replace("%readme%", readme.empty() ? wxString("the README") : FileNameText(readme));
    }
    return text;
}

}  // namespace

wxString Hint(FailureCause cause, Program program, InstrumentOs os)
{
    // The phrase lands in the middle of a sentence, as in "Switch it off and on, then run the
    // command again.", so it starts in lower case and has no full stop; the row supplies the
    // punctuation.
    return HintWith(cause, program, os,
                    program == Program::Window ? "restart this tool and update again" : "run the command again");
}

wxString TryAgainHint(FailureCause cause, InstrumentOs os)
{
    // Only the wording of %next% differs from Hint. The program stays Window, so %back% still says
    // that the window finds the instrument by itself.
    return HintWith(cause, Program::Window, os, "press Try Again");
}

wxString WaitingHint(std::int32_t limitMs, Program program)
{
    // Rounded up to whole seconds, so that the announced limit is not shorter than the real one
    // and a short wait is not shown as 0: 3000 ms gives 3999 / 1000 = 3, 3001 ms gives 4000 / 1000
    // = 4, and 1 ms gives 1.
    const int seconds = static_cast<int>((limitMs + 999) / 1000);
    if (program == Program::Console)
        return wxString::Format("Waiting for the instrument to answer (up to %d s).", seconds);
    return wxString::Format("Waiting for the instrument to answer; this tool waits up to %d seconds in all.",
                            seconds);
}

wxString QuitConsequence(InstrumentOs os)
{
    // There is no default case, so a compiler that checks enum switches can point out a state
    // added later. Incomplete leaves the switch for the last return, which makes the sternest
    // warning the answer for whatever is not handled above.
    switch (os) {
    case InstrumentOs::Unchanged:
        return "Nothing has been erased yet: if you quit now, the instrument keeps its OS (switch it off and on "
               "if it stays in its update program).";
    case InstrumentOs::NewOsWritten:
        return "The new OS is written and only the restart is left: if you quit now, switch the instrument off "
               "and on to start it; its version then goes unchecked.";
    case InstrumentOs::Incomplete:
        break;
    }
    return "If you quit now, the instrument is left without a working OS until the next update.";
}

wxString NoOsHint()
{
    return "The instrument has no working OS at the moment; the update installs one.";
}

wxString OnBatteryText()
{
    return "This computer is running on battery power. If the battery runs out during the update, the "
           "instrument is left without a working OS until the next update.";
}

wxString OnBatteryHint(Program program)
{
    // The two answers follow from how the programs go on: the window stays open and can wait for
    // mains power, while the console program has to be started again, with or without the option.
    if (program == Program::Window)
        return "Waiting for mains power: connect the computer's power supply, and the update starts by itself.";
    return "Connect the computer's power supply and run the command again, or add --allow-battery to update "
           "on battery all the same.";
}

wxString LogPathText(const wxString& path, const wxString& writeError, const wxString& recordingPath,
                     bool pathsOnTheirOwnLines)
{
    // The same separator goes before both paths. A path's own line end cannot disturb this layout,
    // as FileNameText makes the names printable first.
    const char* beforePath = pathsOnTheirOwnLines ? "\n" : " ";
    // The sentence grows by optional parts. With the log /tmp/a.log, the error "disk full" and the
    // recording /tmp/a.rec it becomes "The log of this update is /tmp/a.log; it is incomplete
    // (disk full). Its recording is /tmp/a.rec". It ends without a full stop in every case, so a
    // caller that wants one adds it.
    wxString text = wxString::Format("The log of this update is%s%s", beforePath, FileNameText(path));
    if (!writeError.empty())
        text += wxString::Format("; it is incomplete (%s)", writeError);
    if (!recordingPath.empty())
        text += wxString::Format(". Its recording is%s%s", beforePath, FileNameText(recordingPath));
    return text;
}

}  // namespace ToolApp
