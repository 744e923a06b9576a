#pragma once

#include <chrono>
#include <cstdint>

#include <wx/string.h>

class CUpdateEngine;

// The four steps of an update as the user follows them, beside the bar: the engine's
// percentages start again at each step and stand still while the instrument restarts, so the
// programs say which step the bar belongs to. Any thread; the engine is read on its own thread.
namespace ToolApp {

enum class UpdateStep : std::int32_t
{
    None = 0,        // no update runs
    Preparing = 1,   // the instrument starts its update program and is asked what it takes
    Erasing = 2,     // its memory is erased for the new OS
    Sending = 3,     // the new OS is sent
    Restarting = 4,  // it restarts into the new OS, which is then checked
};
constexpr int kUpdateStepCount = 4;

// The step the engine's update is at.
UpdateStep CurrentStep(const CUpdateEngine& engine);

// "Step 3 of 4: sending"; empty for None.
wxString StepText(UpdateStep step);

// "about 40 s left", "about 3 min left", "a few seconds left".
wxString TimeLeftText(std::int64_t seconds);

// The time the sending step still needs, from how fast its percentage has risen since it began.
// Not thread-safe; one per window or console.
class CTimeLeft
{
public:
    using Clock = std::chrono::steady_clock;

    // The estimate waits for this much of the step and this share of its data, so that the
    // slow start of a transfer does not make a wild first guess.
    static constexpr std::chrono::milliseconds kMinElapsed{2000};
    static constexpr std::int32_t kMinPercent = 3;

    // The step began at `now`; an earlier estimate is forgotten.
    void Start(Clock::time_point now);
    // Forgets the step (it has ended).
    void Stop();
    // Seconds left at `percent` (0..100) at `now`, or -1 while there is no estimate (not
    // started, too early, or done).
    std::int64_t SecondsLeft(std::int32_t percent, Clock::time_point now) const;

private:
    bool m_started = false;
    Clock::time_point m_start;
};

}  // namespace ToolApp
