#pragma once
// The waiting thread of a test whose other thread acts once the waiter blocks, so that what
// the acting thread does reaches a waiter and not a thread still on its way.
#include <atomic>
#include <cstdint>

class BlockedWaiter {
 public:
  // On the waiting thread, before it waits.
  void IAmTheWaiter();
  // On the acting thread: true once the waiter has said who it is and blocks (false after five
  // seconds). Linux reads the thread's state from the system; Windows gives the waiter time to
  // block, which a slow machine may not give: the wake-up is then tested less, never wrongly.
  bool Blocks() const;

 private:
  std::atomic<std::int64_t> id_{0};
};
