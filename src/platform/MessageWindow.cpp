#include "platform/MessageWindow.h"

#include <wx/event.h>

#include "platform/Error.h"

namespace Platform {

namespace {

// The message travels in a thread event: the number as its int, wParam and lParam in its
// payload, so nothing of it is shared with the posting thread.
struct MessageArgs {
  std::uintptr_t wParam;
  std::intptr_t lParam;
};

}  // namespace

class CMessageWindow::CImpl : public wxEvtHandler {
 public:
  explicit CImpl(IMessageHandler* handler) : handler_(handler) {
    Bind(wxEVT_THREAD, &CImpl::OnMessageEvent, this);
  }

 private:
  void OnMessageEvent(wxThreadEvent& event) {
    const auto args = event.GetPayload<MessageArgs>();
    handler_->OnMessage(static_cast<unsigned>(event.GetInt()), args.wParam, args.lParam);
  }

  IMessageHandler* handler_;  // not owned
};

CMessageWindow::CMessageWindow(const std::string& className, IMessageHandler* handler)
    : className_(className), impl_(std::make_unique<CImpl>(handler)) {}

CMessageWindow::~CMessageWindow() = default;

int CMessageWindow::PostMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
  auto* event = new wxThreadEvent(wxEVT_THREAD);
  event->SetInt(static_cast<int>(message));
  event->SetPayload(MessageArgs{wParam, lParam});
  impl_->QueueEvent(event);  // takes ownership
  return kErrSuccess;
}

}  // namespace Platform
