/*
 * Lists the connected instruments and reports the outcome. Locating them yields a status and a
 * cause, which the code after the try block turns into a hint, the recording's last line and the
 * result. Each way out calls Result before it returns the same status.
 */
#include "cli/ListCommand.h"

#include <stdexcept>

#include "app/Hints.h"
#include "app/Recording.h"
#include "cli/ConsoleOutput.h"
#include "cli/ExitCode.h"
#include "cli/InstrumentFinder.h"

namespace Cli {

int RunList(const ToolApp::ToolOptions& options, CConsoleOutput& output, CConsoleLoop& loop)
{
    std::unique_ptr<ToolApp::CRecording> recording;
    if (!options.recordFile.empty()) {
        wxString error;
        // The null data and zero size stand where an update passes its OS image; a listing has
        // none.
        recording = ToolApp::CRecording::Start(
            options.recordFile, ToolApp::CCommandLine(ToolApp::Program::Console).GetVersionLine(), nullptr, 0, error);
        if (!recording) {
            output.Error(error);
            output.Result(kUsageOrImage, wxString(), wxString(), wxString(), nullptr);
            return kUsageOrImage;
        }
    }
    int status = kSuccess;
    FailureCause cause = FailureCause::None;
    wxString text;
    try {
        // The USB layer goes before the recording ends.
        CInstrumentFinder finder;
        // These pointers are used only while the finder lives; just their count goes into the text
        // that outlasts it.
        std::vector<const Fenwix::USB::CUSBDeviceInfo*> found;
        status = finder.Locate(options, output, loop, found);
        cause = finder.GetCause();
        for (const Fenwix::USB::CUSBDeviceInfo* info : found)
            output.Instrument(*info);
        // Two instruments give "2 connected". After a failure the text stays empty, and JSON
        // output then repeats the last error.
        if (status == kSuccess)
            text = wxString::Format("%zu connected", found.size());
    } catch (const std::runtime_error& e) {
        // Only the USB layer's start can fail so (the system offers no USB access at all).
        output.Error(CInstrumentFinder::CannotStartText(e));
        status = kNoInstrument;
        cause = FailureCause::UsbUnavailable;
    }
    // Must precede Result, which writes the stored hint in JSON output.
    if (cause != FailureCause::None)
        output.Hint(ToolApp::Hint(cause, ToolApp::Program::Console));
    if (recording)
        recording->Finish(wxString::Format("%s (exit status %d)", ResultName(status), status));
    output.Result(status, text, wxString(), wxString(), recording.get());
    return status;
}

}  // namespace Cli
