#include "cli/ListCommand.h"

#include <stdexcept>

#include "app/Hints.h"
#include "cli/ConsoleOutput.h"
#include "cli/ExitCode.h"
#include "cli/InstrumentFinder.h"

namespace Cli {

int RunList(const ToolApp::ToolOptions& options, CConsoleOutput& output, CConsoleLoop& loop)
{
    std::vector<const Fenwix::USB::CUSBDeviceInfo*> found;
    int status = kSuccess;
    FailureCause cause = FailureCause::None;
    try {
        CInstrumentFinder finder;
        status = finder.Locate(options, output, loop, found);
        cause = finder.GetCause();
        for (const Fenwix::USB::CUSBDeviceInfo* info : found)
            output.Instrument(*info);
    } catch (const std::runtime_error& e) {
        // Only the USB layer's start can fail so (the system offers no USB access at all).
        output.Error(CInstrumentFinder::CannotStartText(e));
        status = kNoInstrument;
        cause = FailureCause::UsbUnavailable;
    }
    if (cause != FailureCause::None)
        output.Hint(ToolApp::Hint(cause, ToolApp::Program::Console));
    output.Result(status, status == kSuccess ? wxString::Format("%zu connected", found.size()) : wxString(),
                  wxString(), wxString());
    return status;
}

}  // namespace Cli
