#pragma once

#include <cstdint>

#include <wx/string.h>

#include "app/CommandLine.h"
#include "update/InstrumentOs.h"
#include "update/UpdateFailure.h"

// What the user can do next, beside the texts that say what went wrong: one table for both
// programs, keyed by the cause, so that the window and the console program give the same advice
// for the same situation. Any thread.
namespace ToolApp {

// The next step after a failure of this cause, in the words of the given program (the window
// asks to restart the tool, the console program to run the command again). Empty for None.
// os: what the instrument's OS was when the update failed or was stopped
// (CUpdateEngine::GetInstrumentOs); the hints of a failure during the update say that it is
// unchanged, or written and waiting for a restart, instead of warning of an incomplete one.
wxString Hint(FailureCause cause, Program program, InstrumentOs os = InstrumentOs::Incomplete);

// The same hint in the window's words once it offers Try Again after a failure: the next step is
// to press it, not to restart the tool.
wxString TryAgainHint(FailureCause cause, InstrumentOs os = InstrumentOs::Incomplete);

// How long a reply is awaited before the programs say that they are waiting for the instrument.
constexpr std::int32_t kWaitingHintMs = 3000;
// What the programs say while they wait for the instrument's reply: that they wait, and how
// long in all (limitMs) before they give up. The console's is short, for its live line.
wxString WaitingHint(std::int32_t limitMs, Program program);

// What quitting a running update does to the instrument whose OS is now `os`
// (CUpdateEngine::GetInstrumentOs), said where the user is asked.
wxString QuitConsequence(InstrumentOs os);

// Said when an instrument without a working OS is offered an update: the update installs one.
wxString NoOsHint();

// Said before an update on a computer that runs on its battery (Platform::IsOnBattery): what a
// battery running out would leave the instrument with.
wxString OnBatteryText();
// What to do about it, in the words of the given program: the window waits for mains power and
// then starts the update by itself; the console program is run again, or with --allow-battery.
wxString OnBatteryHint(Program program);

// Where the update's log is: "The log of this update is <path>", followed by "; it is incomplete
// (<writeError>)" when it could not be written completely, and by ". Its recording is
// <recordingPath>" when the update has one. pathsOnTheirOwnLines: a line break before each path,
// so that a window can show the paths whole on lines of their own.
wxString LogPathText(const wxString& path, const wxString& writeError = wxString(),
                     const wxString& recordingPath = wxString(), bool pathsOnTheirOwnLines = false);

}  // namespace ToolApp
