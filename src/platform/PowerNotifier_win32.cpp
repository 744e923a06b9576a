#include "platform/PowerNotifier.h"

namespace Platform {

// The system itself sends WM_POWERBROADCAST to every top-level window, the hidden message
// window among them (MessageWindow_win32.cpp): nothing is left to subscribe to or to post, so
// the callback is kept for the life of the object and never called.
class CPowerNotifier::CImpl {
 public:
  explicit CImpl(Callback callback) : callback_(std::move(callback)) {}

 private:
  Callback callback_;
};

CPowerNotifier::CPowerNotifier(Callback callback) : impl_(std::make_unique<CImpl>(std::move(callback))) {}

CPowerNotifier::~CPowerNotifier() = default;

bool CPowerNotifier::IsListening() const { return true; }

}  // namespace Platform
