#pragma once
// The hidden message window: a receiver of numbered messages served on the thread that
// created it (the GUI thread). Device-change and power notifications and the private messages
// of the USB manager are posted to it from any thread and handed, one at a time and in
// posting order, to its IMessageHandler on the GUI thread.
//
// Linux (MessageWindow.cpp): it stands in for a hidden top-level window and its window
// procedure, served through wxWidgets' event queue; notifications reach it only by PostMessage.
// Windows (MessageWindow_win32.cpp): a real hidden top-level window of the class named at
// construction, whose messages the thread's message loop (the framework's event loop)
// dispatches. The system itself sends it WM_POWERBROADCAST and WM_DEVICECHANGE, the latter
// also for the arrival and removal of every device interface (it registers for them).
#include <cstdint>
#include <memory>
#include <string>

namespace Platform {

// Where the system's headers came first, their macros of these names would rename what
// follows: this header takes the names over (the system's own calls stay reachable by their
// A/W names, PostMessageA ...). Include the system's headers before this one, never after.
#undef WM_USER
#undef WM_POWERBROADCAST
#undef WM_DEVICECHANGE
#undef PBT_APMSUSPEND
#undef PBT_APMRESUMEAUTOMATIC
#undef PostMessage
#undef GetClassName

// Message numbers, with the system's meanings (and values).
constexpr unsigned WM_USER = 0x0400;
constexpr unsigned WM_POWERBROADCAST = 0x0218;
constexpr unsigned WM_DEVICECHANGE = 0x0219;
// wParam of WM_POWERBROADCAST.
constexpr std::uintptr_t PBT_APMSUSPEND = 4;
constexpr std::uintptr_t PBT_APMRESUMEAUTOMATIC = 18;

class IMessageHandler {
 public:
  virtual ~IMessageHandler() = default;
  // GUI thread, from the event loop; never inside PostMessage. Receives WM_DEVICECHANGE,
  // WM_POWERBROADCAST and the private messages (WM_USER and above). Returns the message's
  // result.
  virtual long OnMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
};

class CMessageWindow {
 public:
  // GUI thread (the framework must be initialised). className names the window (on Windows
  // its window class). handler is borrowed and must outlive the window. Throws
  // std::runtime_error when the system cannot make the window.
  CMessageWindow(const std::string& className, IMessageHandler* handler);
  // GUI thread. Messages not yet served are dropped. Every thread that posts must have
  // stopped posting before the window is destroyed.
  ~CMessageWindow();
  CMessageWindow(const CMessageWindow&) = delete;
  CMessageWindow& operator=(const CMessageWindow&) = delete;

  // Queues a message for the GUI thread and wakes it. Non-blocking (a short lock); any thread.
  // Returns kErrSuccess, or on Windows the system's error when its queue refuses the message
  // (it holds 10000); the Linux queue has no limit that could refuse one.
  int PostMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);

  const std::string& GetClassName() const { return className_; }

 private:
  class CImpl;
  const std::string className_;
  std::unique_ptr<CImpl> impl_;
};

}  // namespace Platform
