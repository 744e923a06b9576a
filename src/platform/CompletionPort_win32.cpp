#include "platform/CompletionPort.h"

#include <windows.h>

#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "platform/Error.h"
#include "platform/Native_win32.h"

namespace Platform {

namespace {

// Keys of our own packets; the callers' keys (slot indices) never come near them.
constexpr ULONG_PTR kClosedKey = ~ULONG_PTR(0);
constexpr ULONG_PTR kPostedKey = ~ULONG_PTR(0) - 1;

// A packet posted by Post travels whole: the system's packet carries only bytes, key and a
// record, so it points at this copy, which also keeps the error.
struct PostedPacket {
  OVERLAPPED record{};
  CompletionPacket packet;
};

}  // namespace

class CCompletionPort::CImpl {
 public:
  HANDLE port = nullptr;  // owned
  std::mutex lock;
  bool closed = false;  // guarded by lock
  std::unordered_map<OVERLAPPED*, std::unique_ptr<PostedPacket>> posted;  // guarded by lock

  bool IsClosed() {
    std::lock_guard<std::mutex> guard(lock);
    return closed;
  }
  // The posted packet a system packet points at; null when the port dropped it.
  std::unique_ptr<PostedPacket> TakePosted(OVERLAPPED* record) {
    std::lock_guard<std::mutex> guard(lock);
    auto found = posted.find(record);
    if (found == posted.end()) return nullptr;
    std::unique_ptr<PostedPacket> taken = std::move(found->second);
    posted.erase(found);
    return taken;
  }
};

CCompletionPort::CCompletionPort() : impl_(std::make_unique<CImpl>()) {
  impl_->port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  if (impl_->port == nullptr)
    throw std::runtime_error("CreateIoCompletionPort failed: " +
                             ErrorText(static_cast<int>(GetLastError())));
}

CCompletionPort::~CCompletionPort() {
  Close();
  CloseHandle(impl_->port);
}

int CCompletionPort::Post(const CompletionPacket& packet) {
  auto copy = std::make_unique<PostedPacket>();
  copy->packet = packet;
  OVERLAPPED* record = &copy->record;
  std::lock_guard<std::mutex> guard(impl_->lock);
  if (impl_->closed) return kErrAbandonedWait;
  impl_->posted.emplace(record, std::move(copy));
  if (!PostQueuedCompletionStatus(impl_->port, packet.bytes, kPostedKey, record)) {
    impl_->posted.erase(record);
    return static_cast<int>(GetLastError());
  }
  return kErrSuccess;
}

int CCompletionPort::Get(CompletionPacket* packet, int timeoutMs) {
  if (impl_->IsClosed()) return kErrAbandonedWait;
  DWORD bytes = 0;
  ULONG_PTR key = 0;
  OVERLAPPED* record = nullptr;
  const DWORD wait = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
  const BOOL ok = GetQueuedCompletionStatus(impl_->port, &bytes, &key, &record, wait);
  const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  if (record == nullptr) {
    if (ok && key == kClosedKey) {
      // Pass the word on to the next waiter.
      PostQueuedCompletionStatus(impl_->port, 0, kClosedKey, nullptr);
      return kErrAbandonedWait;
    }
    if (!ok) return error == WAIT_TIMEOUT ? kErrTimeout : static_cast<int>(error);
  }
  if (key == kPostedKey) {
    std::unique_ptr<PostedPacket> posted = impl_->TakePosted(record);
    if (impl_->IsClosed() || !posted) return kErrAbandonedWait;
    *packet = posted->packet;
    return kErrSuccess;
  }
  if (impl_->IsClosed()) return kErrAbandonedWait;
  // A transfer of a device handle associated with the port; a failed one dequeues as FALSE.
  packet->bytes = bytes;
  packet->key = key;
  packet->overlapped = CNativeAccess::FromRecord(record);
  packet->error = static_cast<int>(error);
  return kErrSuccess;
}

void CCompletionPort::Close() {
  {
    std::lock_guard<std::mutex> guard(impl_->lock);
    if (impl_->closed) return;
    impl_->closed = true;
  }
  // Every waiter, now and later, takes this packet and puts it back for the next one.
  PostQueuedCompletionStatus(impl_->port, 0, kClosedKey, nullptr);
}

HANDLE CNativeAccess::Port(const CCompletionPort& port) { return port.impl_->port; }

}  // namespace Platform
