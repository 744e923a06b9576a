#pragma once

#include <chrono>
#include <cstdint>

#include <wx/timer.h>

#include "platform/ClockStepListener.h"

namespace Fenwix::Port {

// The reply countdown that every protocol client arms right after sending a request that expects
// an answer.
constexpr std::int32_t kReplyTimeoutMs = 20000;

// One-shot reply countdown for a protocol client: a framework timer whose expiry calls OnTimeout.
// The client derives from its protocol dispatcher first and from this class as a further base.
//
// Every request of a client restarts the countdown, once per chunk of an image transfer.
// Restarting a framework timer allocates (its scheduler entries and trace texts, some 25
// allocations in wxBase) and reorders its timer list, so the countdown keeps its own deadline:
// a restart that ends no earlier than the framework timer is due leaves that timer running,
// and when it fires before the deadline it is re-armed for the rest. Stopping only forgets
// the deadline; a framework timer that is still due then fires into nothing, once.
//
// Threads: GUI thread only. The expiry is delivered by the GUI thread's event loop between other
// events, so OnTimeout never runs at the same time as a reply handler of the same client.
// Needs the framework's application object (wxTheApp) to exist before construction.
// Destroying the handler cancels a pending countdown; OnTimeout never follows.
//
// The countdown keeps to the monotonic clock. The framework's console timers follow the wall
// clock: one that fires early is re-armed for the rest, and when the wall clock is set (a
// CClockStepWatch tells) the framework timer is re-armed for what is left, so that setting
// the clock back does not stretch a countdown by as much.
class CTimeoutHandler : public wxTimer, private Platform::CClockStepListener
{
public:
    CTimeoutHandler() = default;
    CTimeoutHandler(const CTimeoutHandler&) = delete;
    CTimeoutHandler& operator=(const CTimeoutHandler&) = delete;

    // Arms a one-shot countdown of `milliseconds`; a pending one is cancelled first, so the full
    // duration restarts. Returns false, leaving the handler idle, for 0 or a negative duration
    // other than -1 (-1 reuses the previous duration) or when the platform cannot create a timer.
    bool StartTimeout(std::int32_t milliseconds);

    // Cancels a pending countdown; nothing happens when none is pending. Never blocks.
    void StopTimeout();

    // True while a countdown is pending (hides wxTimer::IsRunning, which reports the
    // framework timer).
    bool IsRunning() const { return m_pending; }

    // The duration, in milliseconds as requested, of the pending or last countdown; 0 before
    // the first.
    std::int32_t GetTimeoutDuration() const { return m_duration; }

    // How long the pending countdown has run, in milliseconds of its requested duration (so in
    // the same units under a test's time scale); 0 while none is pending.
    std::int32_t GetElapsedMs() const;

    // Called once when a countdown elapses, with IsRunning() already false; may re-arm.
    virtual void OnTimeout() = 0;

    // Tests only: every countdown armed from now on runs `divisor` times faster (at least 1 ms),
    // so a 20000 ms reply wait can really elapse in a test. 1 restores real time. Call it on
    // the GUI thread before any countdown is armed.
    static void SetTimeScale(std::int32_t divisor);

    // The interval the platform timer is given for a requested duration under the current scale.
    static std::int32_t ScaledDuration(std::int32_t milliseconds);

private:
    using Clock = std::chrono::steady_clock;

    void Notify() final;
    void OnClockStepped() final;
    // Starts the framework timer to fire `milliseconds` from `now`.
    bool ArmPlatformTimer(Clock::time_point now, std::int32_t milliseconds);
    // Starts it for what is left until the deadline, at least 1 ms.
    void ArmForTheRest(Clock::time_point now);

    bool m_pending = false;
    std::int32_t m_duration = 0;
    Clock::time_point m_deadline;      // of the pending countdown
    Clock::time_point m_platformDue;   // when the framework timer fires, while it runs
};

}  // namespace Fenwix::Port
