#pragma once
// Suspend and resume notifications: the stand-in for the power broadcasts of the original
// platform. They come from systemd-logind's PrepareForSleep(bool) signal on the system D-Bus
// (the bus named by DBUS_SYSTEM_BUS_ADDRESS, else the default system bus): true before the
// system sleeps, false after it has woken. Without a system bus there are none.
// On Windows the system sends WM_POWERBROADCAST to the hidden message window itself
// (MessageWindow.h): there the notifier has nothing to add, never calls its callback and
// reports itself listening (PowerNotifier_win32.cpp).
//
// Threads: the object owns one thread, which connects to the bus and receives the signal;
// the callback runs on that thread and must only post (e.g. to the message window) and
// return. Construction does not block (the connection is made on the thread); destruction
// blocks until the thread has ended, at most about the bus's connect time.
#include <functional>
#include <memory>

namespace Platform {

class CPowerNotifier {
 public:
  // suspending true: the system is about to sleep; false: it has resumed.
  using Callback = std::function<void(bool suspending)>;

  explicit CPowerNotifier(Callback callback);
  // When this returns the callback is no longer running and will not be called again.
  ~CPowerNotifier();
  CPowerNotifier(const CPowerNotifier&) = delete;
  CPowerNotifier& operator=(const CPowerNotifier&) = delete;

  // Whether the subscription is in place (false until the thread has connected, and for good
  // without a system bus). Any thread; for tests and diagnostics.
  bool IsListening() const;

 private:
  class CImpl;
  std::unique_ptr<CImpl> impl_;
};

}  // namespace Platform
