#pragma once

#include <functional>
#include <memory>

class wxEventLoopBase;

namespace Platform {
class CClockStepWatch;
}

namespace Cli {

// The framework's console event loop, run in steps by the console program, and its Ctrl-C:
// SIGINT is counted instead of ending the process, so the program decides what a press means.
// One per process; main thread only.
class CConsoleLoop
{
public:
    enum class Outcome
    {
        Done,         // the condition holds
        Interrupted,  // Ctrl-C was pressed since the last run returned
        TimedOut,     // maxMs passed
    };

    // Creates and activates the loop and takes over SIGINT.
    CConsoleLoop();
    // Gives SIGINT back to its previous handler and deactivates the loop.
    ~CConsoleLoop();
    CConsoleLoop(const CConsoleLoop&) = delete;
    CConsoleLoop& operator=(const CConsoleLoop&) = delete;

    // Handles posted events, file descriptors and timers until `done` holds, Ctrl-C is pressed
    // or maxMs pass (never, when negative); calls `tick`, when given, about every 100 ms.
    Outcome RunUntil(const std::function<bool()>& done, long maxMs = -1,
                     const std::function<void()>& tick = {});
    // Handles what is posted now, and whatever that posts in turn.
    void RunPending();
    // Whether Ctrl-C was pressed since the last run or call returned; takes note of it.
    bool TakeInterrupt();

private:
    std::unique_ptr<wxEventLoopBase> m_loop;
    // The loop's timers follow the wall clock; the watch re-arms them when it is set.
    std::unique_ptr<Platform::CClockStepWatch> m_clockWatch;
    int m_seenInterrupts = 0;
};

}  // namespace Cli
