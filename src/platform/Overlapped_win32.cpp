#include "platform/Overlapped.h"

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <stdexcept>

#include "platform/Error.h"
#include "platform/Native_win32.h"

namespace Platform {

namespace {
// What the system keeps in Internal while a transfer runs.
constexpr ULONG_PTR kStatusPending = 0x103;
// Any failure status: a result stored by Complete is read from the record's own fields.
constexpr ULONG_PTR kStatusUnsuccessful = 0xC0000001;
}  // namespace

// The system's record with its event; a transfer the system runs completes it (Internal,
// InternalHigh, the event), a transfer of our own through Complete.
class COverlapped::CImpl {
 public:
  OVERLAPPED record{};
  COverlapped* owner = nullptr;
  // A result stored by Complete; the system's own results are read from the record.
  std::atomic<bool> completedHere{false};
  std::uint32_t bytes = 0;
  int error = kErrSuccess;

  bool Pending() const {
    return *static_cast<volatile const ULONG_PTR*>(&record.Internal) == kStatusPending;
  }
  void Clear() {
    HANDLE event = record.hEvent;
    ZeroMemory(&record, sizeof record);
    record.hEvent = event;
    completedHere = false;
    bytes = 0;
    error = kErrSuccess;
  }
};

COverlapped::COverlapped() : impl_(std::make_unique<CImpl>()) {
  impl_->owner = this;
  // Manual reset, as the system expects of a record's event; it also lets GetResult wait
  // without knowing the device handle.
  impl_->record.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (impl_->record.hEvent == nullptr)
    throw std::runtime_error("CreateEventA failed: " + ErrorText(static_cast<int>(GetLastError())));
}

COverlapped::~COverlapped() { CloseHandle(impl_->record.hEvent); }

int COverlapped::Reset() {
  if (impl_->Pending()) return kErrIoPending;
  impl_->Clear();
  return kErrSuccess;
}

bool COverlapped::IsPending() const { return impl_->Pending(); }

int COverlapped::Begin() {
  if (impl_->Pending()) return kErrIoPending;
  impl_->Clear();
  ResetEvent(impl_->record.hEvent);
  InterlockedExchange64(reinterpret_cast<volatile LONG64*>(&impl_->record.Internal),
                        static_cast<LONG64>(kStatusPending));
  return kErrSuccess;
}

void COverlapped::Complete(std::uint32_t bytes, int error) {
  impl_->bytes = bytes;
  impl_->error = error;
  impl_->completedHere = true;
  impl_->record.InternalHigh = bytes;
  InterlockedExchange64(reinterpret_cast<volatile LONG64*>(&impl_->record.Internal),
                        static_cast<LONG64>(error == kErrSuccess ? 0 : kStatusUnsuccessful));
  SetEvent(impl_->record.hEvent);
}

int COverlapped::GetResult(std::uint32_t* bytes, bool wait) const {
  if (impl_->Pending()) {
    if (!wait) return kErrIoIncomplete;
    WaitForSingleObject(impl_->record.hEvent, INFINITE);
  }
  if (impl_->completedHere) {
    if (bytes) *bytes = impl_->bytes;
    return impl_->error;
  }
  // Complete now: the system reads the result from the record without touching a handle.
  DWORD transferred = 0;
  const BOOL ok = GetOverlappedResult(nullptr, &impl_->record, &transferred, FALSE);
  if (bytes) *bytes = transferred;
  return ok ? kErrSuccess : static_cast<int>(GetLastError());
}

OVERLAPPED* CNativeAccess::Record(COverlapped& overlapped) { return &overlapped.impl_->record; }

COverlapped* CNativeAccess::FromRecord(OVERLAPPED* record) {
  if (record == nullptr) return nullptr;
  auto* impl = reinterpret_cast<COverlapped::CImpl*>(reinterpret_cast<char*>(record) -
                                                     offsetof(COverlapped::CImpl, record));
  return impl->owner;
}

}  // namespace Platform
