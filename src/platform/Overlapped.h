#pragma once
// The record that follows one overlapped transfer from its start to its result.
//
// The caller owns the record; the driver borrows it from the start of a transfer until the
// transfer has completed (its completion packet is posted after the record is complete), so
// the record must outlive every transfer started with it and must not be reused while one is
// pending. A record carries one transfer at a time. On Windows it holds the system's own
// overlapped record (Overlapped_win32.cpp), which the system completes for a device transfer.
#include <cstdint>
#include <memory>

namespace Platform {

class COverlapped {
 public:
  // Throws std::runtime_error when the system cannot make what the record needs.
  COverlapped();
  ~COverlapped();
  COverlapped(const COverlapped&) = delete;
  COverlapped& operator=(const COverlapped&) = delete;

  // Returns the record to its idle state (no transfer, 0 bytes, success). Fails with
  // kErrIoPending, and changes nothing, while a transfer is pending.
  // Non-blocking; the thread that owns the record.
  int Reset();

  // True from Begin until Complete. Non-blocking, any thread.
  bool IsPending() const;

  // Driver side: marks the start of a transfer. Fails with kErrIoPending while one is pending.
  // Non-blocking; the thread that starts the transfer.
  int Begin();

  // Driver side: stores the result and wakes every waiter. Non-blocking; the driver's thread.
  void Complete(std::uint32_t bytes, int error);

  // The result: kErrIoIncomplete while pending and wait is false; with wait true blocks until
  // the transfer completes (no time limit). Otherwise the transfer's error (kErrSuccess,
  // kErrOperationAborted, kErrDeviceGone, an errno value, ...) with *bytes set (when non-null)
  // to the bytes transferred. An idle record reports its last result.
  // Any thread.
  int GetResult(std::uint32_t* bytes, bool wait) const;

 private:
  friend class CNativeAccess;  // the Windows driver reaches the system's record (Native_win32.h)
  class CImpl;
  std::unique_ptr<CImpl> impl_;
};

}  // namespace Platform
