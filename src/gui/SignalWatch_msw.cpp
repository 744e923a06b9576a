#include "gui/SignalWatch.h"

#include <wx/app.h>

namespace SignalWatch {

namespace {

std::function<void(int)>& Handler()
{
    static std::function<void(int)> handler;  // GUI thread only
    return handler;
}

void OnEndSession(wxCloseEvent& event)
{
    // The session ends (the user logs off, the system shuts down): as SIGTERM does on Linux, the
    // window goes at once, in order. The framework closes what is left after this.
    if (Handler())
        Handler()(kTerminate);
    event.Skip();
}

}  // namespace

// A window program of Windows has no console, so neither Ctrl-C nor a hang-up reaches it;
// closing it from outside (taskkill without /F) is a click on its close box.
void Watch(std::function<void(int)> handler)
{
    const bool watching = static_cast<bool>(Handler());
    Handler() = std::move(handler);
    if (!watching)
        wxTheApp->Bind(wxEVT_END_SESSION, &OnEndSession);
}

const char* Name(int request)
{
    return request == kTerminate ? "the end of the Windows session" : "a request to stop";
}

}  // namespace SignalWatch
