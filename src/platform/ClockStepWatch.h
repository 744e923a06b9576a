#pragma once
// Tells the clock-step listeners (ClockStepListener.h) when the wall clock is set: a step by
// hand, by a time service, or the jump after the machine resumes. Costs no wake-ups in between:
// a kernel timer on the wall clock that is cancelled by any step is watched by the framework's
// event loop. A console process, whose framework timers follow the wall clock, keeps one while
// its event loop runs; the GUI's timers follow the monotonic clock and need none.
#include <memory>

namespace Platform {

class CClockStepWatch {
 public:
  // GUI thread, with the framework's application object in place. Without the kernel's help
  // (no timerfd) the watch does nothing.
  CClockStepWatch();
  ~CClockStepWatch();
  CClockStepWatch(const CClockStepWatch&) = delete;
  CClockStepWatch& operator=(const CClockStepWatch&) = delete;

  // Tests only: the kernel timer fires at once, as a step of the wall clock makes it do, so the
  // listeners hear of a step from the event loop without the machine's clock being set.
  void InjectStepForTests();

 private:
  // What watching takes on this system (a kernel timer and its event loop source, or nothing).
  class CState;
  std::unique_ptr<CState> state_;
};

}  // namespace Platform
