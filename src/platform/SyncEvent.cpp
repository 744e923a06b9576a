#include "platform/SyncEvent.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/Error.h"

namespace Platform {
namespace {

// One lock and one wake-up for all events: a wait for any of several events then needs no
// registration with each of them. Events change rarely (a few per second), so waking every
// waiter on each Set costs nothing that matters.
std::mutex& EventLock() {
  static std::mutex lock;
  return lock;
}
std::condition_variable& EventChanged() {
  static std::condition_variable changed;
  return changed;
}

}  // namespace

class CSyncEvent::CImpl {
 public:
  explicit CImpl(bool initiallySignalled) : signalled(initiallySignalled) {}
  bool signalled;  // guarded by the process-wide event lock
};

CSyncEvent::CSyncEvent(bool manualReset, bool initiallySignalled)
    : manualReset_(manualReset), impl_(std::make_unique<CImpl>(initiallySignalled)) {}

CSyncEvent::~CSyncEvent() = default;

void CSyncEvent::Set() {
  {
    std::lock_guard<std::mutex> lock(EventLock());
    impl_->signalled = true;
  }
  EventChanged().notify_all();
}

void CSyncEvent::Reset() {
  std::lock_guard<std::mutex> lock(EventLock());
  impl_->signalled = false;
}

bool CSyncEvent::Wait(int timeoutMs) {
  CSyncEvent* self = this;
  return WaitForAny(&self, 1, timeoutMs) == 0;
}

int WaitForAny(CSyncEvent* const* events, std::size_t count, int timeoutMs, int* error) {
  if (error) *error = kErrSuccess;
  bool valid = events != nullptr && count > 0 && count <= kMaxWaitObjects;
  for (std::size_t i = 0; valid && i < count; ++i) valid = events[i] != nullptr;
  if (!valid) {
    if (error) *error = kErrInvalidParameter;
    return kWaitFailed;
  }
  int found = kWaitTimeout;
  const auto signalled = [&] {
    for (std::size_t i = 0; i < count; ++i) {
      if (events[i]->impl_->signalled) {
        if (!events[i]->manualReset_) events[i]->impl_->signalled = false;
        found = static_cast<int>(i);
        return true;
      }
    }
    return false;
  };
  std::unique_lock<std::mutex> lock(EventLock());
  if (timeoutMs == kInfinite) {
    EventChanged().wait(lock, signalled);
  } else if (!EventChanged().wait_for(
                 lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs), signalled)) {
    if (error) *error = kErrTimeout;
    return kWaitTimeout;
  }
  return found;
}

}  // namespace Platform
