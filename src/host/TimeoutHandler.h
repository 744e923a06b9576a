#pragma once

#include <cstdint>

#include <wx/timer.h>

namespace Fenwix::Port {

// The reply countdown that every protocol client arms right after sending a request that expects
// an answer.
constexpr std::int32_t kReplyTimeoutMs = 20000;

// One-shot reply countdown for a protocol client: a framework timer whose expiry calls OnTimeout.
// The client derives from its protocol dispatcher first and from this class as a further base.
//
// Threads: GUI thread only. The expiry is delivered by the GUI thread's event loop between other
// events, so OnTimeout never runs at the same time as a reply handler of the same client.
// Needs the framework's application object (wxTheApp) to exist before construction.
// Destroying the handler cancels a pending countdown; OnTimeout never follows.
class CTimeoutHandler : public wxTimer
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

    // Called once when a countdown elapses, with IsRunning() already false; may re-arm.
    virtual void OnTimeout() = 0;

    // Tests only: every countdown armed from now on runs `divisor` times faster (at least 1 ms),
    // so a 20000 ms reply wait can really elapse in a test. 1 restores real time. Call it on
    // the GUI thread before any countdown is armed.
    static void SetTimeScale(std::int32_t divisor);

    // The interval the platform timer is given for a requested duration under the current scale.
    static std::int32_t ScaledDuration(std::int32_t milliseconds);

private:
    void Notify() final;
};

}  // namespace Fenwix::Port
