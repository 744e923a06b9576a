#include "EventLoop.h"

#include <chrono>
#include <memory>

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>

namespace TestSupport {

namespace {

std::unique_ptr<wxEventLoopBase>& Loop()
{
    static std::unique_ptr<wxEventLoopBase> loop;
    if (!loop)
    {
        loop.reset(wxTheApp->GetTraits()->CreateEventLoop());
        wxEventLoopBase::SetActive(loop.get());
    }
    return loop;
}

// One round: posted events first, then file descriptors and expired timers.
void Iterate(unsigned long waitMs)
{
    wxTheApp->ProcessPendingEvents();
    Loop()->DispatchTimeout(waitMs);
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

void DestroyEventLoop()
{
    wxEventLoopBase::SetActive(nullptr);
    Loop().reset();
}

}  // namespace TestSupport
