/*
 * Runs the framework's event loop in short slices, so that a wait can also notice its condition, a
 * signal, a deadline or a tick. Signals arrive as a growing count in ConsoleSignals; the loop
 * remembers the count it last saw, and a difference means an interrupt not yet reported.
 */
#include "cli/ConsoleLoop.h"

#include <chrono>

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>

#include "cli/ConsoleSignals.h"
#include "cli/ExitCode.h"
#include "platform/ClockStepWatch.h"

namespace Cli {

namespace {

constexpr unsigned long kStepMs = 100;

using Clock = std::chrono::steady_clock;

}  // namespace

CConsoleLoop::CConsoleLoop() : m_loop(wxTheApp->GetTraits()->CreateEventLoop())
{
    wxEventLoopBase::SetActive(m_loop.get());
    m_clockWatch = std::make_unique<Platform::CClockStepWatch>();
    ConsoleSignals::Catch();
    // Signals counted before this point are not reported as interrupts.
    m_seenInterrupts = ConsoleSignals::Count();
}

CConsoleLoop::~CConsoleLoop()
{
    ConsoleSignals::Release();
    m_clockWatch.reset();
    wxEventLoopBase::SetActive(nullptr);
}

CConsoleLoop::Outcome CConsoleLoop::RunUntil(const std::function<bool()>& done, long maxMs,
                                             const std::function<void()>& tick)
{
    // The monotonic clock, so that setting the wall clock neither ends nor stretches a wait.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(maxMs < 0 ? 0 : maxMs);
    Clock::time_point nextTick = Clock::now() + std::chrono::milliseconds(kStepMs);
    while (true) {
        wxTheApp->ProcessPendingEvents();
        // Checked before the interrupt: if both hold, Done is returned and the interrupt stays
        // unseen for the next call.
        if (done())
            return Outcome::Done;
        if (TakeInterrupt())
            return Outcome::Interrupted;
        const Clock::time_point now = Clock::now();
        // With maxMs 0, pending events are handled and the condition is checked once, without
        // waiting.
        if (maxMs >= 0 && now >= deadline)
            return Outcome::TimedOut;
        if (tick && now >= nextTick) {
            tick();
            nextTick = now + std::chrono::milliseconds(kStepMs);
        }
        // The wait is at most 100 ms, so a signal or a passed deadline is noticed soon even when
        // no event comes.
        m_loop->DispatchTimeout(kStepMs);
    }
}

bool CConsoleLoop::TakeInterrupt()
{
    const int interrupts = ConsoleSignals::Count();
    if (interrupts == m_seenInterrupts)
        return false;
    // Several signals since the last look are reported as one interrupt.
    m_seenInterrupts = interrupts;
    return true;
}

int CConsoleLoop::EndSignal() const
{
    return ConsoleSignals::EndSignal();
}

int CConsoleLoop::InterruptedStatus() const
{
    const int signal = EndSignal();
    // SIGTERM, 15 on Linux, gives 143.
    return signal != 0 ? 128 + signal : kInterrupted;
}

void CConsoleLoop::RunPending()
{
    // Bounded, so that a posting loop that never settles cannot hang the program.
    for (int round = 0; round < 10000 && wxTheApp->HasPendingEvents(); ++round) {
        wxTheApp->ProcessPendingEvents();
        // A timeout of 0 takes what is ready without waiting for more.
        m_loop->DispatchTimeout(0);
    }
    wxTheApp->ProcessPendingEvents();
}

}  // namespace Cli
