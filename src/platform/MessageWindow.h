#pragma once
// The hidden message window: a receiver of numbered messages served on the thread that
// created it (the GUI thread), through wxWidgets' event queue. It stands in for a hidden
// top-level window and its window procedure: device-change and power notifications and the
// private messages of the USB manager are posted to it from any thread and handed, one at a
// time and in posting order, to its IMessageHandler on the GUI thread.
#include <cstdint>
#include <string>

#include <wx/event.h>

namespace Platform {

// Message numbers, with the meanings of the original platform's.
constexpr unsigned WM_USER = 0x0400;
constexpr unsigned WM_POWERBROADCAST = 0x0218;
constexpr unsigned WM_DEVICECHANGE = 0x0219;
// wParam of WM_POWERBROADCAST.
constexpr std::uintptr_t PBT_APMSUSPEND = 4;
constexpr std::uintptr_t PBT_APMRESUMEAUTOMATIC = 18;

class IMessageHandler {
 public:
  virtual ~IMessageHandler() = default;
  // GUI thread, from the event loop; never inside PostMessage. Returns the message's result.
  virtual long OnMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
};

class CMessageWindow : public wxEvtHandler {
 public:
  // GUI thread (the framework must be initialised). className names the window for
  // diagnostics. handler is borrowed and must outlive the window.
  CMessageWindow(const std::string& className, IMessageHandler* handler);
  // GUI thread. Messages not yet served are dropped. Every thread that posts must have
  // stopped posting before the window is destroyed.
  ~CMessageWindow() override;
  CMessageWindow(const CMessageWindow&) = delete;
  CMessageWindow& operator=(const CMessageWindow&) = delete;

  // Queues a message for the GUI thread and wakes it. Non-blocking (a short lock); any thread.
  // Returns kErrSuccess; the queue has no limit that could refuse a message.
  int PostMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);

  const std::string& GetClassName() const { return className_; }

 private:
  void OnMessageEvent(wxThreadEvent& event);

  const std::string className_;
  IMessageHandler* handler_;  // not owned
};

}  // namespace Platform
