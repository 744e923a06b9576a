#pragma once

#include <functional>

// Requests from outside to stop the window program, as events of the window's main loop: the
// toolkit's loop wakes up for them and calls the handler on the GUI thread, where it may do
// anything a click may (close or destroy the window). The implementation is chosen by the build:
// SignalWatch_glib.cpp for wxGTK (the signals SIGINT, SIGHUP and SIGTERM), SignalWatch_msw.cpp for
// wxMSW (the end of the Windows session, as SIGTERM).
namespace SignalWatch {

// The requests, by their POSIX signal numbers on every system: the window program ends with
// 128 + the number after a hang-up or termination, as a shell reports it.
enum Request : int
{
    kHangUp = 1,      // the terminal the program runs in went away
    kInterrupt = 2,   // Ctrl-C: close the window as its close box does
    kTerminate = 15,  // a request to stop now
};

// From now on the requests call `handler` with their number instead of ending the process. A
// second call replaces the first's handler.
void Watch(std::function<void(int)> handler);
// The request in the update log's words: "SIGHUP", "SIGTERM".
const char* Name(int request);

}  // namespace SignalWatch
