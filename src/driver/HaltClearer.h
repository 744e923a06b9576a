#pragma once
// The driver's thread for requests that wait on the device: clearing a halted endpoint.
//
// libusb_clear_halt is a control request the device must answer; one that NAKs it holds the
// call for the kernel's control time-out (5 s). On the event thread that would stop every
// other completion, of every device, for as long, so the completions of stalled transfers
// hand their clear to this thread and report their result after it.
//
// A clear starts only once the event thread's round of handling is over (Release): that round
// may still reap further completions of the same device, and a reap waits for a request of
// the same device in progress (the emulated device serialises them).
//
// Threads: Post and Release on the event thread; the jobs run one after another on this
// object's own thread ("usb-clear-halt"). A job must not throw. A job is destroyed on that
// thread as soon as it has run (what it holds goes then, outside of this object's lock).
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace Driver {

class CHaltClearer {
 public:
  CHaltClearer();
  // Stop, if it has not run yet.
  ~CHaltClearer();
  CHaltClearer(const CHaltClearer&) = delete;
  CHaltClearer& operator=(const CHaltClearer&) = delete;

  // Queues a job for the next Release; never blocks on the device.
  void Post(std::function<void()> job);
  // Starts what was posted since the last Release.
  void Release();
  // Runs what is still queued or posted, then ends the thread; blocks until it has. Nothing
  // may be posted any more: call it once the event thread has ended.
  void Stop();

 private:
  void Run();
  // Moves what was posted to the jobs that run; under mutex_.
  void QueuePostedLocked();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::deque<std::function<void()>> posted_;  // until the next Release
  bool stop_ = false;
  std::thread thread_;  // last: starts when everything above exists
};

}  // namespace Driver
