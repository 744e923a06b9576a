/*
 * Wraps a Win32 event object whose handle is created in the constructor and closed in the
 * destructor. Waiting on one event and on several share one path: Wait passes itself as a
 * one-element array to WaitForAny, which gathers the raw handles, calls the system and turns its
 * answer into an index, kWaitTimeout or kWaitFailed.
 */
#include "platform/SyncEvent.h"

#include <windows.h>

#include <stdexcept>
#include <string>

#include "platform/Error.h"
#include "platform/Native_win32.h"

namespace Platform {

class CSyncEvent::CImpl {
 public:
  HANDLE event = nullptr;  // owned
};

CSyncEvent::CSyncEvent(bool manualReset, bool initiallySignalled)
    : manualReset_(manualReset), impl_(std::make_unique<CImpl>()) {
  impl_->event = CreateEventA(nullptr, manualReset, initiallySignalled, nullptr);
  if (impl_->event == nullptr)
    throw std::runtime_error("CreateEventA failed: " + ErrorText(static_cast<int>(GetLastError())));
}

CSyncEvent::~CSyncEvent() { CloseHandle(impl_->event); }

void CSyncEvent::Set() { SetEvent(impl_->event); }

void CSyncEvent::Reset() { ResetEvent(impl_->event); }

bool CSyncEvent::Wait(int timeoutMs) {
  CSyncEvent* self = this;
  return WaitForAny(&self, 1, timeoutMs) == 0;
}

HANDLE CNativeAccess::Event(const CSyncEvent& event) { return event.impl_->event; }

int WaitForAny(CSyncEvent* const* events, std::size_t count, int timeoutMs, int* error) {
  if (error) *error = kErrSuccess;
  bool valid = events != nullptr && count > 0 && count <= kMaxWaitObjects;
  HANDLE handles[kMaxWaitObjects];
  // valid doubles as the loop condition: a null array or a count out of range keeps the loop from
  // running, and the first null entry stops it, so handles is not written past its end.
  for (std::size_t i = 0; valid && i < count; ++i) {
    valid = events[i] != nullptr;
    if (valid) handles[i] = events[i]->impl_->event;
  }
  if (!valid) {
    if (error) *error = kErrInvalidParameter;
    return kWaitFailed;
  }
  // kInfinite is tested first because it is itself negative; other negative values become 0, which
  // polls: -5 gives 0, 250 stays 250.
  const DWORD wait = timeoutMs == kInfinite ? INFINITE : static_cast<DWORD>(timeoutMs < 0 ? 0 : timeoutMs);
  // The system returns the lowest signalled index and resets only that event, as promised.
  const DWORD result = WaitForMultipleObjects(static_cast<DWORD>(count), handles, FALSE, wait);
  if (result < WAIT_OBJECT_0 + count) return static_cast<int>(result - WAIT_OBJECT_0);
  if (result == WAIT_TIMEOUT) {
    if (error) *error = kErrTimeout;
    return kWaitTimeout;
  }
  if (error) *error = result == WAIT_FAILED ? static_cast<int>(GetLastError()) : kErrAbandonedWait;
  return kWaitFailed;
}

}  // namespace Platform
