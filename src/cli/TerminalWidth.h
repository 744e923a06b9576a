#pragma once

// The width of the terminal the console program's standard output shows on, the way of each
// system, so that its live progress line fits one row:
//   Linux (TerminalWidth_posix.cpp)    TIOCGWINSZ; SIGWINCH tells of a change
//   Windows (TerminalWidth_win32.cpp)  GetConsoleScreenBufferInfo; a change is seen by asking again
// Main thread, except where said.
namespace Cli::TerminalWidth {

// Columns of the terminal on standard output; 0 when unknown (not a terminal, or it does not
// say).
int Columns();
// From Watch on, a change of the terminal's size is noted; Unwatch gives the signal back to its
// previous handler.
void Watch();
void Unwatch();
// Whether the terminal's size may have changed since the last call; takes note of it.
bool TakeChange();

}  // namespace Cli::TerminalWidth
