#include "cli/ConsoleSignals.h"

#include <windows.h>

#include <atomic>

#include "cli/ExitCode.h"

namespace Cli::ConsoleSignals {

namespace {

std::atomic<int> g_interrupts{0};
std::atomic<int> g_endSignal{0};

constexpr int kHangUpSignal = kHangUp - 128;
constexpr int kTerminateSignal = kTerminated - 128;

// Called by the system on a thread of its own.
BOOL WINAPI CountInterrupt(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
        break;
    case CTRL_BREAK_EVENT:
        g_endSignal = kTerminateSignal;
        break;
    case CTRL_CLOSE_EVENT:
        g_endSignal = kHangUpSignal;
        break;
    default:  // CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT
        g_endSignal = kTerminateSignal;
        break;
    }
    ++g_interrupts;
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        return TRUE;
    // The system ends the process as soon as this returns (or after 5 s for a closed console):
    // the main thread ends it in order meanwhile, and its exit ends this thread too.
    Sleep(INFINITE);
    return TRUE;
}

}  // namespace

void Catch()
{
    SetConsoleCtrlHandler(CountInterrupt, TRUE);
}

void Release()
{
    SetConsoleCtrlHandler(CountInterrupt, FALSE);
}

int Count()
{
    return g_interrupts;
}

int EndSignal()
{
    return g_endSignal;
}

}  // namespace Cli::ConsoleSignals
