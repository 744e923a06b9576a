#pragma once
// One open interface of one device: what a driver handle names.
//
// Holds the libusb device handle with the claimed interface and its exclusivity lock, the
// bulk requests in flight, the standing interrupt transfer that collects interrupt records,
// the registered event and the completion-port association.
//
// Threads: every public operation may run on any caller thread except the event thread
// (they may all run at once); OnRequestDone and the interrupt and control completions run on
// the event thread, or after clearing a halt on the clearer's thread. One lock guards the
// state; libusb_close never runs under it.
#include <libusb.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "driver/DevicePath.h"
#include "driver/InstrumentDriver.h"
#include "driver/InterfaceLock.h"
#include "driver/IoControl.h"

namespace Platform {
class CCompletionPort;
class COverlapped;
class CSyncEvent;
}  // namespace Platform

namespace Driver {

class CHaltClearer;
class CTransferRequest;

// What the driver learned of the interface when it opened it.
struct InterfaceDescription {
  DevicePath path;
  std::uint8_t manufacturerIndex = 0;
  std::uint8_t productIndex = 0;
  std::uint8_t serialIndex = 0;
  std::uint8_t interfaceIndex = 0;
  std::uint8_t bulkIn = 0;  // endpoint addresses; 0: none
  std::uint8_t bulkOut = 0;
  std::uint16_t bulkOutPacketSize = 0;  // wMaxPacketSize of bulkOut
  std::uint8_t interruptIn = 0;
  std::uint16_t interruptSize = 0;  // wMaxPacketSize of interruptIn
};

// Owned through a shared_ptr (the driver's handle table): a halt being cleared keeps it, and so
// its device handle, until the clear has ended.
class COpenInterface : public std::enable_shared_from_this<COpenInterface> {
 public:
  // Takes ownership of the device handle (interface already claimed) and the lock. clearer:
  // not owned, outlives this object.
  COpenInterface(libusb_device_handle* handle, OpenMode mode, InterfaceDescription description,
                 std::unique_ptr<CInterfaceLock> lock, CHaltClearer& clearer);
  // Closes (ForceClose) when Close did not finish; Close must have been called.
  ~COpenInterface();
  COpenInterface(const COpenInterface&) = delete;
  COpenInterface& operator=(const COpenInterface&) = delete;

  // For a Transfer handle: asks the device its message size (vendor request 8; the write
  // rule below needs it) and starts the standing interrupt transfer. Returns kErrSuccess
  // (also when the interface has no interrupt endpoint or the device does not answer the
  // request) or the error.
  int Start();

  // The operations of CInstrumentDriver for this handle; same results.
  int Associate(Platform::CCompletionPort* port, std::uintptr_t key);
  int IoControl(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                std::uint32_t outSize, std::uint32_t* bytesReturned);
  int ReadAsync(void* buffer, std::uint32_t length, Platform::COverlapped* overlapped);
  int WriteAsync(const void* data, std::uint32_t length, Platform::COverlapped* overlapped);
  int CancelIo();
  // Ends everything in flight, waiting at most 2000 ms; returns true when the interface is
  // closed, false when some transfer did not come back (their records were completed with
  // kErrOperationAborted; the device handle then stays open until TryClose or ForceClose).
  bool Close();
  // After a Close that returned false: closes the interface if everything in flight has come
  // back since (the device left, or the system gave the transfers back); true when closed.
  // Never waits.
  bool TryClose();
  // After a Close that returned false: releases the interface, which makes the kernel kill its
  // transfers, waits at most 500 ms for them to complete and closes the device handle.
  // libusb_close holds libusb's event lock, so once it returns no completion of this handle
  // runs or will run, even for a transfer that did not come back. A halt being cleared needs
  // the device handle until the device answers it or the kernel gives up (its control
  // time-out, 5 s): when one is still in flight after those 500 ms, the interface lock goes
  // at once and the clear that ends last closes the device handle; either way this returns
  // within about 500 ms, and the interface can be opened again.
  void ForceClose();
  // The path the interface was opened by.
  const DevicePath& Path() const { return description_.path; }

  // Completion of a bulk request (event thread, or the clearer's after a stall).
  void OnRequestDone(CTransferRequest* request, int error);
  // For a completion that ended in a stall (event thread): clears the endpoint's halt on the
  // clearer's thread, then runs report there. Until report has run the interface counts
  // as busy, so it is not closed under the clear. A completion that arrives while this object
  // is being destroyed is reported at once, without a clear.
  void ClearHaltThen(std::uint8_t endpoint, std::function<void()> report);

 private:
  struct ControlCall;
  // Records the caller has not fetched yet; beyond this the oldest are dropped.
  static constexpr std::size_t kMaxRecords = 1024;
  // A failing interrupt pipe is resubmitted at once this many times in a row; after that it
  // rests, and the next transfer or event request on the handle, once kInterruptRestPause
  // has passed, starts it again. So a pipe that fails now and then keeps its records, and
  // one that fails at every attempt costs no busy loop.
  static constexpr unsigned kInterruptRetries = 3;
  static constexpr std::chrono::milliseconds kInterruptRestPause{1000};
  static void LIBUSB_CALL OnInterruptDone(libusb_transfer* transfer);
  static void LIBUSB_CALL OnControlDone(libusb_transfer* transfer);
  // The interrupt transfer's result, once a stall is cleared (under no lock).
  void OnInterruptResult(libusb_transfer* transfer);

  int ControlIn(const std::uint8_t* setup, void* out, std::uint32_t outSize,
                std::uint32_t* bytesReturned);
  int EventRequest(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                   std::uint32_t outSize, std::uint32_t* bytesReturned);
  int StartBulk(bool read, void* buffer, std::uint32_t length, Platform::COverlapped* overlapped);
  // Whether a bulk OUT transfer of length bytes is followed by a zero-length packet: when it
  // ends on a packet boundary and is shorter than the device's message size (or that size is
  // unknown), since the device's receive ends only on a short packet or a full buffer.
  bool EndsWithZeroPacket(std::uint32_t length) const;
  std::uint32_t AskMessageSize();
  // Under mutex_: submits the interrupt transfer again after a rest (see kInterruptRetries).
  void RestartInterruptLocked();
  bool Busy() const;  // under mutex_
  bool CloseWithin(std::chrono::milliseconds wait);
  // A clear has ended (the clearer's thread): the last one closes a device handle that
  // ForceClose left to it.
  void ClearEnded();

  libusb_device_handle* const handle_;  // owned; closed by Close
  const OpenMode mode_;
  const InterfaceDescription description_;
  std::unique_ptr<CInterfaceLock> lock_;
  CHaltClearer& clearer_;

  mutable std::mutex mutex_;
  std::condition_variable idle_;  // signalled whenever something in flight ends
  bool closed_ = false;           // no new work once set
  bool released_ = false;         // interface released and device handle closed
  bool closeAfterClears_ = false;  // ForceClose left the device handle to the last clear
  std::vector<std::unique_ptr<CTransferRequest>> pending_;
  std::vector<std::unique_ptr<CTransferRequest>> spare_;
  int controlsInFlight_ = 0;
  int clearsInFlight_ = 0;
  // Control requests whose callers stopped waiting because the system did not give them
  // back after a cancel; each is freed by its completion, or after the device handle closed.
  std::vector<std::unique_ptr<ControlCall>> abandonedControls_;

  Platform::CCompletionPort* port_ = nullptr;  // not owned; outlives the handle
  std::uintptr_t key_ = 0;

  libusb_transfer* interrupt_ = nullptr;  // owned; the standing interrupt read
  std::unique_ptr<unsigned char[]> interruptBuffer_;
  bool interruptActive_ = false;
  unsigned interruptFailures_ = 0;  // failures in a row
  bool interruptResting_ = false;   // stopped after too many failures in a row
  std::chrono::steady_clock::time_point interruptRestingSince_;
  std::uint32_t messageSize_ = 0;  // the device's message size; 0: unknown
  struct InterruptRecord {
    std::array<std::uint8_t, kInterruptRecordSize> bytes;  // zero-padded
    std::uint32_t received;
  };
  std::deque<InterruptRecord> records_;    // oldest first, at most kMaxRecords
  Platform::CSyncEvent* event_ = nullptr;  // not owned; registered by the caller
};

}  // namespace Driver
