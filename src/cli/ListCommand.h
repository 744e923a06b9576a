#pragma once

#include "app/CommandLine.h"

namespace Cli {

class CConsoleLoop;
class CConsoleOutput;

// "list": every connected instrument (with --serial, the one with that serial number), one
// per line: name, serial number, what it runs, its OS version. Returns the exit status
// (ExitCode.h) after output.Result. Main thread; runs the loop itself.
int RunList(const ToolApp::ToolOptions& options, CConsoleOutput& output, CConsoleLoop& loop);

}  // namespace Cli
