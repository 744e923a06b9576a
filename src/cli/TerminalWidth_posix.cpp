#include "cli/TerminalWidth.h"

#include <csignal>

#include <sys/ioctl.h>
#include <unistd.h>

namespace Cli::TerminalWidth {

namespace {

// Written by the signal handler, read by the main thread.
volatile std::sig_atomic_t g_changed = 0;
struct sigaction g_previousAction {};
bool g_watching = false;

extern "C" void NoteChange(int)
{
    g_changed = 1;
}

}  // namespace

int Columns()
{
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

void Watch()
{
    if (g_watching)
        return;
    struct sigaction action {};
    action.sa_handler = NoteChange;
    sigemptyset(&action.sa_mask);
    // A resize while the confirmation is read must not end that read as if there were no answer.
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, &g_previousAction);
    g_watching = true;
}

void Unwatch()
{
    if (!g_watching)
        return;
    sigaction(SIGWINCH, &g_previousAction, nullptr);
    g_watching = false;
}

bool TakeChange()
{
    if (g_changed == 0)
        return false;
    g_changed = 0;
    return true;
}

}  // namespace Cli::TerminalWidth
