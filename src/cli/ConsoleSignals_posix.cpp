/*
 * Turns SIGINT, SIGHUP and SIGTERM into a count and a last ending signal that the main loop can
 * poll. Catch saves the former actions and Release puts them back, so they belong in pairs, Catch
 * first. Neither resets the two values.
 */
#include "cli/ConsoleSignals.h"

#include <csignal>
#include <iterator>

#include "cli/ExitCode.h"

namespace Cli::ConsoleSignals {

namespace {

// Written by the signal handler, read by the loop.
volatile std::sig_atomic_t g_interrupts = 0;
volatile std::sig_atomic_t g_endSignal = 0;

constexpr int kCaught[] = {SIGINT, SIGHUP, SIGTERM};
struct sigaction g_previousActions[std::size(kCaught)] {};
struct sigaction g_previousPipeAction {};

extern "C" void CountInterrupt(int signal)
{
    // Ctrl-C only adds to the count: after a SIGTERM it leaves EndSignal at 15. Of two ending
    // signals the later one stays.
    if (signal != SIGINT)
        g_endSignal = signal;
    g_interrupts = g_interrupts + 1;
}

static_assert(kHangUp == 128 + SIGHUP && kInterrupted == 128 + SIGINT && kTerminated == 128 + SIGTERM,
              "the exit statuses of the signals are those a shell reports");

}  // namespace

void Catch()
{
    struct sigaction action {};
    action.sa_handler = CountInterrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a press ends the loop's wait, and a blocking read of the confirmation.
    action.sa_flags = 0;
    // A second Catch without a Release would save CountInterrupt itself as the previous action.
    for (std::size_t i = 0; i < std::size(kCaught); ++i)
        sigaction(kCaught[i], &action, &g_previousActions[i]);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &g_previousPipeAction);
}

void Release()
{
    sigaction(SIGPIPE, &g_previousPipeAction, nullptr);
    for (std::size_t i = 0; i < std::size(kCaught); ++i)
        sigaction(kCaught[i], &g_previousActions[i], nullptr);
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
