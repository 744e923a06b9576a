#pragma once
// Events with automatic or manual reset, and a wait for any of up to 64 of them.
//
// An auto-reset event stays signalled until one wait returns for it, which resets it; a
// manual-reset event stays signalled until Reset. Set, Reset and the waits may run on any
// thread at the same time. On Windows these are the system's own events and wait
// (SyncEvent_win32.cpp).
#include <cstddef>
#include <memory>

#include "platform/Timeout.h"

namespace Platform {

class CSyncEvent {
 public:
  // Throws std::runtime_error when the system cannot make an event.
  CSyncEvent(bool manualReset, bool initiallySignalled);
  CSyncEvent(const CSyncEvent&) = delete;
  CSyncEvent& operator=(const CSyncEvent&) = delete;
  // Nobody may wait on the event once the destructor runs.
  ~CSyncEvent();

  // Signals the event and wakes its waiters. Non-blocking, any thread.
  void Set();
  // Clears the signal. Non-blocking, any thread.
  void Reset();
  // Waits up to timeoutMs (kInfinite: no limit) for the signal: true when it came (an auto-reset
  // event is then reset), false on time-out. Blocks; any thread.
  bool Wait(int timeoutMs);

  bool IsManualReset() const { return manualReset_; }

 private:
  friend int WaitForAny(CSyncEvent* const* events, std::size_t count, int timeoutMs, int* error);
  friend class CNativeAccess;  // the Windows driver hands the system's event on (Native_win32.h)
  class CImpl;
  const bool manualReset_;
  std::unique_ptr<CImpl> impl_;
};

constexpr std::size_t kMaxWaitObjects = 64;
constexpr int kWaitTimeout = -1;
constexpr int kWaitFailed = -2;

// Waits up to timeoutMs (kInfinite: no limit) until one of events[0..count-1] is signalled.
// Returns the lowest index signalled (resetting it when it is an auto-reset event),
// kWaitTimeout when the time ran out, or kWaitFailed with *error (when non-null) set to
// kErrInvalidParameter when count is 0 or above kMaxWaitObjects or an entry is null (or, on
// Windows, to the system's error when its wait fails).
// The events are borrowed and must outlive the wait. Blocks; any thread.
int WaitForAny(CSyncEvent* const* events, std::size_t count, int timeoutMs, int* error = nullptr);

}  // namespace Platform
