#include "platform/CompletionPort.h"

#include <chrono>

#include "platform/Error.h"

namespace Platform {

CCompletionPort::~CCompletionPort() { Close(); }

int CCompletionPort::Post(const CompletionPacket& packet) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return kErrAbandonedWait;
    queue_.push_back(packet);
  }
  available_.notify_one();
  return kErrSuccess;
}

int CCompletionPort::Get(CompletionPacket* packet, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto ready = [this] { return closed_ || !queue_.empty(); };
  if (timeoutMs < 0) {
    available_.wait(lock, ready);
  } else if (!available_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return kErrTimeout;
  }
  if (closed_) return kErrAbandonedWait;
  *packet = queue_.front();
  queue_.pop_front();
  return kErrSuccess;
}

void CCompletionPort::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  available_.notify_all();
}

}  // namespace Platform
