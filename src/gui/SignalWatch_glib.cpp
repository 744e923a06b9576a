#include "gui/SignalWatch.h"

#include <csignal>

#include <glib-unix.h>

namespace SignalWatch {

namespace {

std::function<void(int)>& Handler()
{
    static std::function<void(int)> handler;  // GUI thread only
    return handler;
}

gboolean OnSignal(gpointer signal)
{
    if (Handler())
        Handler()(GPOINTER_TO_INT(signal));
    return G_SOURCE_CONTINUE;
}

static_assert(kHangUp == SIGHUP && kInterrupt == SIGINT && kTerminate == SIGTERM,
              "the requests are numbered as their signals");

}  // namespace

void Watch(std::function<void(int)> handler)
{
    const bool watching = static_cast<bool>(Handler());
    Handler() = std::move(handler);
    if (watching)
        return;
    // GLib's own signal sources: a handler that only wakes the main context, which then
    // dispatches the source like any other.
    for (const int signal : {SIGINT, SIGHUP, SIGTERM})
        g_unix_signal_add(signal, &OnSignal, GINT_TO_POINTER(signal));
}

const char* Name(int request)
{
    return request == SIGHUP ? "SIGHUP" : request == SIGINT ? "SIGINT" : "SIGTERM";
}

}  // namespace SignalWatch
