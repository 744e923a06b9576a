#pragma once
// A completion port: a thread-safe queue of completion packets, one per finished transfer.
//
// The driver posts a packet for every transfer that ends on a handle associated with the port
// (the handle's key, the transfer's overlapped record, bytes and error). Any thread may post;
// one or more threads take packets out in posting order. On Windows it is the system's own
// I/O completion port (CompletionPort_win32.cpp): the device handles associated with it post their
// transfers' packets themselves.
#include <cstdint>
#include <memory>

#include "platform/Timeout.h"

namespace Platform {

class COverlapped;

struct CompletionPacket {
  std::uint32_t bytes = 0;            // bytes transferred
  std::uintptr_t key = 0;             // completion key of the handle (the USB manager: slot index)
  COverlapped* overlapped = nullptr;  // not owned: the record the transfer was started with
  int error = 0;  // the transfer's result (Error.h), kErrSuccess when it succeeded
};

class CCompletionPort {
 public:
  // Throws std::runtime_error when the system cannot make a port.
  CCompletionPort();
  CCompletionPort(const CCompletionPort&) = delete;
  CCompletionPort& operator=(const CCompletionPort&) = delete;
  // Wakes waiters like Close. Nobody may post or wait once the destructor runs: stop the
  // threads that use the port first.
  ~CCompletionPort();

  // Queues one packet and wakes one waiter. Fails with kErrAbandonedWait after Close.
  // Non-blocking (a short lock), any thread.
  int Post(const CompletionPacket& packet);

  // Takes the oldest packet, waiting up to timeoutMs (kInfinite: no limit; 0: just look).
  // Returns kErrSuccess with *packet filled (check packet->error for the transfer's outcome),
  // kErrTimeout when none arrived in time, kErrAbandonedWait once the port is closed (at once,
  // also for packets still queued). Blocks; any thread.
  int Get(CompletionPacket* packet, int timeoutMs);

  // Closes the port: every Get returns kErrAbandonedWait from now on, waiting ones at once.
  // This is how the thread that serves the port is told to stop. Non-blocking, any thread.
  void Close();

 private:
  friend class CNativeAccess;  // the Windows driver reaches the system's handle (Native_win32.h)
  class CImpl;
  std::unique_ptr<CImpl> impl_;
};

}  // namespace Platform
