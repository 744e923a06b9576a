#pragma once

#include <functional>
#include <memory>

class wxEventLoopBase;

namespace Platform {
class CClockStepWatch;
}

namespace Cli {

// The framework's console event loop, run in steps by the console program, and its signals
// (ConsoleSignals.h): SIGINT (Ctrl-C), SIGHUP (the terminal or the SSH session went away) and
// SIGTERM (a request to stop), or their Windows counterparts, are counted instead of ending the
// process, so that the program ends in order: an instrument's port closed and its kernel driver
// given back, the log ended with its result.
// One per process; main thread only.
class CConsoleLoop
{
public:
    enum class Outcome
    {
        Done,         // the condition holds
        Interrupted,  // Ctrl-C was pressed, or SIGHUP or SIGTERM came, since the last run returned
        TimedOut,     // maxMs passed
    };

    // Creates and activates the loop and takes over the signals.
    CConsoleLoop();
    // Gives the signals back to their previous handlers and deactivates the loop.
    ~CConsoleLoop();
    CConsoleLoop(const CConsoleLoop&) = delete;
    CConsoleLoop& operator=(const CConsoleLoop&) = delete;

    // Handles posted events, file descriptors and timers until `done` holds, Ctrl-C is pressed
    // or maxMs pass (never, when negative); calls `tick`, when given, about every 100 ms.
    Outcome RunUntil(const std::function<bool()>& done, long maxMs = -1,
                     const std::function<void()>& tick = {});
    // Handles what is posted now, and whatever that posts in turn.
    void RunPending();
    // Whether Ctrl-C was pressed (or SIGHUP or SIGTERM came) since the last run or call
    // returned; takes note of it.
    bool TakeInterrupt();
    // SIGHUP or SIGTERM once one of them came: the program is to end now, without asking; else 0.
    int EndSignal() const;
    // The exit status of a program ended by its signals: 128 + SIGHUP or SIGTERM if one came,
    // else 128 + SIGINT, as a shell reports a program killed by that signal.
    int InterruptedStatus() const;

private:
    std::unique_ptr<wxEventLoopBase> m_loop;
    // The loop's timers follow the wall clock; the watch re-arms them when it is set.
    std::unique_ptr<Platform::CClockStepWatch> m_clockWatch;
    int m_seenInterrupts = 0;
};

}  // namespace Cli
