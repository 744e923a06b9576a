#include "cli/StepName.h"

namespace Cli {

namespace {

struct StepRow
{
    const char* start;  // how the texts of the step begin
    const char* name;
};

// A step's text may go on after these words: the 60-second hint of a restart that takes long
// follows "Rebooting to update mode...", an instrument's version follows "Your current OS is".
constexpr StepRow kSteps[] = {
    {"Your current OS is ", "instrument-version"},
    {"Connected, but unable to get ", "instrument-version"},
    {"Rebooting to update mode...", "rebooting-to-update-program"},
    {"Freeing space for update...", "erasing"},
    {"Sending update...", "sending"},
    {"Restarting...", "restarting"},
    {"Waiting for reboot to complete...", "waiting-for-restart"},
    {"Update completed successfully.", "completed"},
    {"Please connect your ", "waiting-for-instrument"},
};

}  // namespace

const char* StepName(const wxString& text, bool error)
{
    if (error)
        return "error";
    for (const StepRow& row : kSteps) {
        if (text.StartsWith(row.start))
            return row.name;
    }
    // "<name> <serial> disconnected.": the instrument left while no update ran.
    if (text.EndsWith(" disconnected."))
        return "disconnected";
    return "other";
}

}  // namespace Cli
