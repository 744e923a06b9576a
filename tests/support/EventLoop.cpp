#include "EventLoop.h"

#include <chrono>
#include <memory>

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>

#include "platform/ClockStepWatch.h"

namespace TestSupport {

namespace {

struct LoopState
{
    std::unique_ptr<wxEventLoopBase> loop;
    // The console loop's timers follow the wall clock; the watch re-arms them when it is set.
    std::unique_ptr<Platform::CClockStepWatch> clockWatch;
};

LoopState& State()
{
    static LoopState state;
    return state;
}

wxEventLoopBase& Loop()
{
    LoopState& state = State();
    if (!state.loop)
    {
        state.loop.reset(wxTheApp->GetTraits()->CreateEventLoop());
        wxEventLoopBase::SetActive(state.loop.get());
        state.clockWatch = std::make_unique<Platform::CClockStepWatch>();
    }
    return *state.loop;
}

// One round: posted events first, then file descriptors and expired timers.
void Iterate(unsigned long waitMs)
{
    wxTheApp->ProcessPendingEvents();
    Loop().DispatchTimeout(waitMs);
    wxTheApp->ProcessPendingEvents();
}

}  // namespace

bool RunUntil(const std::function<bool()>& done, long maxMs)
{
    // The monotonic clock: the wall clock may be set (or jump) while a test waits.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    while (!done())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        Iterate(1);
    }
    return true;
}

void RunPending()
{
    // Bounded: a posting loop that never settles fails its test instead of hanging it.
    for (int round = 0; round < 100000 && wxTheApp->HasPendingEvents(); ++round)
        Iterate(0);
    Iterate(0);
}

void InjectClockStep()
{
    Loop();
    State().clockWatch->InjectStepForTests();
}

void DestroyEventLoop()
{
    wxEventLoopBase::SetActive(nullptr);
    State().clockWatch.reset();
    State().loop.reset();
}

}  // namespace TestSupport
