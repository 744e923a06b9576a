/*
 * Jobs pass through two queues under one mutex: Post fills posted_, Release or Stop moves them to
 * jobs_, and Run's thread takes them in posting order.
 */
#include "driver/HaltClearer.h"

#include <utility>

#include "platform/ThreadName.h"

namespace Driver {

CHaltClearer::CHaltClearer() : thread_([this] { Run(); }) {}

CHaltClearer::~CHaltClearer() { Stop(); }

void CHaltClearer::Stop() {
  // Already joined: the destructor after an explicit Stop ends here.
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    QueuePostedLocked();
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void CHaltClearer::Post(std::function<void()> job) {
  std::lock_guard<std::mutex> lock(mutex_);
  posted_.push_back(std::move(job));
}

void CHaltClearer::Release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (posted_.empty()) return;
    QueuePostedLocked();
  }
  wake_.notify_one();
}

void CHaltClearer::QueuePostedLocked() {
  for (auto& job : posted_) jobs_.push_back(std::move(job));
  posted_.clear();
}

void CHaltClearer::Run() {
  Platform::SetCurrentThreadName("usb-clear-halt");
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // A notify sent while a job runs is not lost: the predicate is checked before sleeping.
    wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping, and nothing left to run
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    // Unlocked during the job, so Post and Release need not wait out a slow device.
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
}

}  // namespace Driver
