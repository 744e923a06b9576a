#include "cli/ListCommand.h"

#include "cli/ConsoleOutput.h"
#include "cli/ExitCode.h"
#include "cli/InstrumentFinder.h"

namespace Cli {

int RunList(const ToolApp::ToolOptions& options, CConsoleOutput& output, CConsoleLoop& loop)
{
    CInstrumentFinder finder;
    std::vector<const Fenwix::USB::CUSBDeviceInfo*> found;
    const int status = finder.Locate(options, output, loop, found);
    for (const Fenwix::USB::CUSBDeviceInfo* info : found)
        output.Instrument(*info);
    output.Result(status, status == kSuccess ? wxString::Format("%zu connected", found.size()) : wxString(),
                  wxString());
    return status;
}

}  // namespace Cli
