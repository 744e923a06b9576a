#pragma once

#include <wx/string.h>

namespace Cli {

// A stable machine name for a text of the update logic, given beside the text in --json
// ("step_name"), so that a script follows the update without matching the texts, which may
// change: "instrument-version", "rebooting-to-update-program", "erasing", "sending",
// "restarting", "waiting-for-restart", "completed", "waiting-for-instrument", "disconnected";
// "error" for a text that tells of an error; "other" for anything else. Any thread.
const char* StepName(const wxString& text, bool error);

}  // namespace Cli
