#include "BlockedWaiter.h"

#include <windows.h>

#include <chrono>
#include <thread>

void BlockedWaiter::IAmTheWaiter() { id_ = GetCurrentThreadId(); }

bool BlockedWaiter::Blocks() const {
  while (id_.load() == 0) std::this_thread::yield();
  // The system tells no other thread whether one waits (wine least of all): time enough for
  // the few steps from the announcement into the wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return true;
}
