#pragma once

#include <functional>

// Signals as events of the window's main loop: the toolkit's loop wakes up for them and calls
// the handler on the GUI thread, where it may do anything a click may (close or destroy the
// window). The implementation is chosen by the build (SignalWatch_glib.cpp for wxGTK).
namespace SignalWatch {

// From now on SIGINT, SIGHUP and SIGTERM call `handler` with the signal instead of ending the
// process. A second call replaces the first's handler.
void Watch(std::function<void(int)> handler);

}  // namespace SignalWatch
