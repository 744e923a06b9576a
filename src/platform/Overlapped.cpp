#include "platform/Overlapped.h"

#include "platform/Error.h"

namespace Platform {

int COverlapped::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (pending_) return kErrIoPending;
  bytes_ = 0;
  error_ = kErrSuccess;
  return kErrSuccess;
}

bool COverlapped::IsPending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_;
}

int COverlapped::Begin() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (pending_) return kErrIoPending;
  pending_ = true;
  bytes_ = 0;
  error_ = kErrSuccess;
  return kErrSuccess;
}

void COverlapped::Complete(std::uint32_t bytes, int error) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = false;
    bytes_ = bytes;
    error_ = error;
  }
  done_.notify_all();
}

int COverlapped::GetResult(std::uint32_t* bytes, bool wait) const {
  std::unique_lock<std::mutex> lock(mutex_);
  if (pending_) {
    if (!wait) return kErrIoIncomplete;
    done_.wait(lock, [this] { return !pending_; });
  }
  if (bytes) *bytes = bytes_;
  return error_;
}

}  // namespace Platform
