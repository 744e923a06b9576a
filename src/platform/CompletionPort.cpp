/*
 * Hands packets from posting threads to waiting ones, first in, first out, through a queue guarded
 * by one mutex. Close is final: it wakes the waiters, and from then on Post and Get return
 * kErrAbandonedWait.
 */
#include "platform/CompletionPort.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/Error.h"

namespace Platform {

class CCompletionPort::CImpl {
 public:
  std::mutex mutex;
  std::condition_variable available;
  std::deque<CompletionPacket> queue;
  bool closed = false;
};

CCompletionPort::CCompletionPort() : impl_(std::make_unique<CImpl>()) {}

CCompletionPort::~CCompletionPort() { Close(); }

int CCompletionPort::Post(const CompletionPacket& packet) {
  CImpl& d = *impl_;
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    if (d.closed) return kErrAbandonedWait;
    d.queue.push_back(packet);
  }
  d.available.notify_one();
  return kErrSuccess;
}

int CCompletionPort::Get(CompletionPacket* packet, int timeoutMs) {
  CImpl& d = *impl_;
  std::unique_lock<std::mutex> lock(d.mutex);
  // Rechecked on each wake-up, so a spurious one, or a packet taken by another thread, resumes the
  // wait.
  const auto ready = [&d] { return d.closed || !d.queue.empty(); };
  if (timeoutMs < 0) {
    d.available.wait(lock, ready);
  } else if (!d.available.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return kErrTimeout;
  }
  // Tested before the queue, so packets still queued at Close are not delivered.
  if (d.closed) return kErrAbandonedWait;
  *packet = d.queue.front();
  d.queue.pop_front();
  return kErrSuccess;
}

void CCompletionPort::Close() {
  CImpl& d = *impl_;
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    d.closed = true;
  }
  d.available.notify_all();
}

}  // namespace Platform
