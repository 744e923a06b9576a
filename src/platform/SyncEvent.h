#pragma once
// Events with automatic or manual reset, and a wait for any of up to 64 of them.
//
// An auto-reset event stays signalled until one wait returns for it, which resets it; a
// manual-reset event stays signalled until Reset. Set, Reset and the waits may run on any
// thread at the same time.
#include <cstddef>

#include "platform/Timeout.h"

namespace Platform {

class CSyncEvent {
 public:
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
  const bool manualReset_;
  bool signalled_;  // guarded by the process-wide event lock
};

constexpr std::size_t kMaxWaitObjects = 64;
constexpr int kWaitTimeout = -1;
constexpr int kWaitFailed = -2;

// Waits up to timeoutMs (kInfinite: no limit) until one of events[0..count-1] is signalled.
// Returns the lowest index signalled (resetting it when it is an auto-reset event),
// kWaitTimeout when the time ran out, or kWaitFailed with *error (when non-null) set to
// kErrInvalidParameter when count is 0 or above kMaxWaitObjects or an entry is null.
// The events are borrowed and must outlive the wait. Blocks; any thread.
int WaitForAny(CSyncEvent* const* events, std::size_t count, int timeoutMs, int* error = nullptr);

}  // namespace Platform
