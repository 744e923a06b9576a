#include "cli/ConsoleLoop.h"

#include <chrono>
#include <csignal>
#include <iterator>

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>

#include "cli/ExitCode.h"
#include "platform/ClockStepWatch.h"

namespace Cli {

namespace {

// Written by the signal handler, read by the loop.
volatile std::sig_atomic_t g_interrupts = 0;
volatile std::sig_atomic_t g_endSignal = 0;

constexpr int kCaught[] = {SIGINT, SIGHUP, SIGTERM};
struct sigaction g_previousActions[std::size(kCaught)] {};
struct sigaction g_previousPipeAction {};

extern "C" void CountInterrupt(int signal)
{
    if (signal != SIGINT)
        g_endSignal = signal;
    g_interrupts = g_interrupts + 1;
}

static_assert(kHangUp == 128 + SIGHUP && kInterrupted == 128 + SIGINT && kTerminated == 128 + SIGTERM,
              "the exit statuses of the signals are those a shell reports");

constexpr unsigned long kStepMs = 100;

using Clock = std::chrono::steady_clock;

}  // namespace

CConsoleLoop::CConsoleLoop() : m_loop(wxTheApp->GetTraits()->CreateEventLoop())
{
    wxEventLoopBase::SetActive(m_loop.get());
    m_clockWatch = std::make_unique<Platform::CClockStepWatch>();
    struct sigaction action {};
    action.sa_handler = CountInterrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a press ends the loop's wait, and a blocking read of the confirmation.
    action.sa_flags = 0;
    for (std::size_t i = 0; i < std::size(kCaught); ++i)
        sigaction(kCaught[i], &action, &g_previousActions[i]);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &g_previousPipeAction);
}

CConsoleLoop::~CConsoleLoop()
{
    sigaction(SIGPIPE, &g_previousPipeAction, nullptr);
    for (std::size_t i = 0; i < std::size(kCaught); ++i)
        sigaction(kCaught[i], &g_previousActions[i], nullptr);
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
        if (done())
            return Outcome::Done;
        if (TakeInterrupt())
            return Outcome::Interrupted;
        const Clock::time_point now = Clock::now();
        if (maxMs >= 0 && now >= deadline)
            return Outcome::TimedOut;
        if (tick && now >= nextTick) {
            tick();
            nextTick = now + std::chrono::milliseconds(kStepMs);
        }
        m_loop->DispatchTimeout(kStepMs);
    }
}

bool CConsoleLoop::TakeInterrupt()
{
    const int interrupts = g_interrupts;
    if (interrupts == m_seenInterrupts)
        return false;
    m_seenInterrupts = interrupts;
    return true;
}

int CConsoleLoop::EndSignal() const
{
    return g_endSignal;
}

int CConsoleLoop::InterruptedStatus() const
{
    const int signal = EndSignal();
    return 128 + (signal != 0 ? signal : SIGINT);
}

void CConsoleLoop::RunPending()
{
    // Bounded, so that a posting loop that never settles cannot hang the program.
    for (int round = 0; round < 10000 && wxTheApp->HasPendingEvents(); ++round) {
        wxTheApp->ProcessPendingEvents();
        m_loop->DispatchTimeout(0);
    }
    wxTheApp->ProcessPendingEvents();
}

}  // namespace Cli
