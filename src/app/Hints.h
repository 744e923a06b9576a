#pragma once

#include <wx/string.h>

#include "app/CommandLine.h"
#include "update/UpdateFailure.h"

// What the user can do next, beside the texts that say what went wrong: one table for both
// programs, keyed by the cause, so that the window and the console program give the same advice
// for the same situation. Any thread.
namespace ToolApp {

// The next step after a failure of this cause, in the words of the given program (the window
// asks to restart the tool, the console program to run the command again). Empty for None.
wxString Hint(FailureCause cause, Program program);

// Where the update's log is: "The log of this update is <path>".
wxString LogPathText(const wxString& path);

}  // namespace ToolApp
