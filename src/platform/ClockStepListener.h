#pragma once
// Something that keeps time with a framework timer and must hear when the wall clock is set.
//
// The framework's timers in a console process (its Unix timer scheduler) measure by the wall
// clock: setting the clock back stretches every pending timer by as much, setting it forward
// fires them early. The original platform's timers counted system ticks and never noticed.
// A listener re-arms its timer from its own monotonic deadline when told of a step
// (CClockStepWatch). Deriving is enough to be told: a listener is known from construction to
// destruction. GUI thread only.

namespace Platform {

class CClockStepListener {
 public:
  CClockStepListener(const CClockStepListener&) = delete;
  CClockStepListener& operator=(const CClockStepListener&) = delete;

  // GUI thread, from the event loop, after the wall clock was set. Must not create or destroy
  // listeners.
  virtual void OnClockStepped() = 0;

  // Tells every listener, in no particular order.
  static void TellAll();

 protected:
  CClockStepListener();
  ~CClockStepListener();

 private:
  // An intrusive list: nothing to allocate and nothing to tear down at exit.
  CClockStepListener* prev_ = nullptr;
  CClockStepListener* next_ = nullptr;
};

}  // namespace Platform
