/*
 * Follows one transfer at a time through a pending flag, a byte count and an error, all guarded by
 * one mutex. Begin raises the flag, Complete stores the outcome and lowers it, and GetResult reads
 * the outcome or sleeps until the flag drops.
 */
#include "platform/Overlapped.h"

#include <condition_variable>
#include <mutex>

#include "platform/Error.h"

namespace Platform {

class COverlapped::CImpl {
 public:
  std::mutex mutex;
  std::condition_variable done;
  bool pending = false;
  std::uint32_t bytes = 0;
  int error = 0;
};

COverlapped::COverlapped() : impl_(std::make_unique<CImpl>()) {}

COverlapped::~COverlapped() = default;

int COverlapped::Reset() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (impl_->pending) return kErrIoPending;
  impl_->bytes = 0;
  impl_->error = kErrSuccess;
  return kErrSuccess;
}

bool COverlapped::IsPending() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->pending;
}

int COverlapped::Begin() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Refusing before any write leaves the running transfer's state untouched.
  if (impl_->pending) return kErrIoPending;
  impl_->pending = true;
  impl_->bytes = 0;
  impl_->error = kErrSuccess;
  return kErrSuccess;
}

void COverlapped::Complete(std::uint32_t bytes, int error) {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Flag and result change under one lock, so whoever sees pending false also reads the matching
    // bytes and error.
    impl_->pending = false;
    impl_->bytes = bytes;
    impl_->error = error;
  }
  impl_->done.notify_all();
}

int COverlapped::GetResult(std::uint32_t* bytes, bool wait) const {
  CImpl& d = *impl_;
  std::unique_lock<std::mutex> lock(d.mutex);
  if (d.pending) {
    if (!wait) return kErrIoIncomplete;
    // The condition is rechecked on each wake-up, since a condition variable can wake spuriously.
    d.done.wait(lock, [&d] { return !d.pending; });
  }
  if (bytes) *bytes = d.bytes;
  return d.error;
}

}  // namespace Platform
