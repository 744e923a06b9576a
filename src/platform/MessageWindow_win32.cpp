// The system's headers first: the platform's take over the names they share (MessageWindow.h).
#include <windows.h>
#include <dbt.h>

#include "platform/MessageWindow.h"

#include <stdexcept>

#include "platform/Error.h"

namespace Platform {

class CMessageWindow::CImpl {
 public:
  CImpl(const std::string& className, IMessageHandler* handler) : handler_(handler) {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA windowClass{};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = &CImpl::WindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = className.c_str();
    // A second window of the class (a second manager in one process) finds it registered.
    if (RegisterClassA(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
      throw std::runtime_error("RegisterClassA failed: " + ErrorText(static_cast<int>(GetLastError())));
    // Top-level and never shown: the system's broadcasts reach top-level windows only.
    window_ = CreateWindowExA(0, className.c_str(), "NULL", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                              CW_USEDEFAULT, 200, 150, nullptr, nullptr, instance, this);
    if (window_ == nullptr)
      throw std::runtime_error("CreateWindowExA failed: " + ErrorText(static_cast<int>(GetLastError())));
    // Arrival and removal of device interfaces come only to windows that ask for them.
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    notification_ = RegisterDeviceNotificationA(
        window_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
  }

  ~CImpl() {
    if (notification_) UnregisterDeviceNotification(notification_);
    // Messages still queued for the window go with it.
    DestroyWindow(window_);
  }

  CImpl(const CImpl&) = delete;
  CImpl& operator=(const CImpl&) = delete;

  int Post(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    return PostMessageA(window_, message, wParam, lParam) ? kErrSuccess
                                                           : static_cast<int>(GetLastError());
  }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
      SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<CImpl*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    const bool ours = message == WM_DEVICECHANGE || message == WM_POWERBROADCAST ||
                      (message >= WM_USER && message < 0xC000);
    if (self == nullptr || !ours) return DefWindowProcA(window, message, wParam, lParam);
    return self->handler_->OnMessage(message, wParam, lParam);
  }

  IMessageHandler* handler_;  // not owned
  HWND window_ = nullptr;
  HDEVNOTIFY notification_ = nullptr;
};

CMessageWindow::CMessageWindow(const std::string& className, IMessageHandler* handler)
    : className_(className), impl_(std::make_unique<CImpl>(className, handler)) {}

CMessageWindow::~CMessageWindow() = default;

int CMessageWindow::PostMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
  return impl_->Post(message, wParam, lParam);
}

}  // namespace Platform
