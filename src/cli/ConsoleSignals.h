#pragma once

// What stops the console program from outside, counted instead of ending the process, the way
// of each system:
//   Linux (ConsoleSignals_posix.cpp)    SIGINT (Ctrl-C); SIGHUP (the terminal or the SSH session
//                                       went away) and SIGTERM (a request to stop); SIGPIPE is
//                                       ignored, so that output to a terminal that went away
//                                       fails instead of killing
//   Windows (ConsoleSignals_win32.cpp)  Ctrl-C; Ctrl-Break (as SIGTERM), the console window
//                                       closed (as SIGHUP), the user logging off or the system
//                                       shutting down (as SIGTERM)
// Main thread, through CConsoleLoop; Count and EndSignal are safe from any thread.
namespace Cli::ConsoleSignals {

// From now on the requests are counted; Release gives them back to their previous handlers.
void Catch();
void Release();
// How many requests came since the process started.
int Count();
// The POSIX number of the request that ends the program now, without asking (SIGHUP 1 or
// SIGTERM 15, on either system: the exit status is 128 + it, as a shell reports it); 0 while
// none came.
int EndSignal();

}  // namespace Cli::ConsoleSignals
