#pragma once
// One bulk transfer of an open interface, from its start to its completion.
//
// Owns its libusb transfer and a frame-sized buffer: a write copies the caller's data into it,
// a read lands in it and is copied to the caller's buffer at completion, so the system never
// writes into caller memory after the request was abandoned. Borrows the caller's overlapped
// record (and read buffer) until it completes. Requests are reused: an interface keeps the
// idle ones.
//
// Thread use: Submit and Cancel run under the owning interface's lock on the caller's thread;
// the completion runs on the thread that handles libusb's events (the driver's event thread),
// or after a stall on the driver's clearer thread once the halt is cleared.
#include <libusb.h>

#include <cstdint>
#include <memory>

namespace Platform {
class COverlapped;
}

namespace Driver {

class COpenInterface;

class CTransferRequest {
 public:
  // Throws std::bad_alloc when libusb cannot allocate a transfer.
  explicit CTransferRequest(COpenInterface* owner);
  ~CTransferRequest();
  CTransferRequest(const CTransferRequest&) = delete;
  CTransferRequest& operator=(const CTransferRequest&) = delete;

  // Starts a bulk read of up to length bytes (endpoint with the IN bit) or a bulk write of
  // length bytes of data (OUT endpoint; data copied now), followed by a zero-length packet
  // when zeroPacket is set. Returns kErrSuccess when started, else the error (nothing
  // started). Non-blocking.
  int SubmitRead(libusb_device_handle* handle, std::uint8_t endpoint, void* buffer,
                 std::uint32_t length, Platform::COverlapped* overlapped);
  int SubmitWrite(libusb_device_handle* handle, std::uint8_t endpoint, const void* data,
                  std::uint32_t length, bool zeroPacket, Platform::COverlapped* overlapped);
  // Asks the system to end the transfer; its completion follows with "aborted" unless it
  // had finished. Non-blocking.
  void Cancel();

  Platform::COverlapped* Overlapped() const { return overlapped_; }
  // Copies what a finished read received into the caller's buffer; returns the byte count.
  std::uint32_t Deliver() const;
  // A finished transfer's bytes: what a read received or a write sent (for the recording).
  bool IsRead() const { return readTarget_ != nullptr; }
  const std::uint8_t* Bytes() const { return buffer_.get(); }
  std::uint32_t Transferred() const { return static_cast<std::uint32_t>(transfer_->actual_length); }

  // The request no longer answers to its caller: its record was completed without it.
  void Abandon() { abandoned_ = true; }
  bool Abandoned() const { return abandoned_; }

 private:
  int Submit(libusb_device_handle* handle, std::uint8_t endpoint, std::uint32_t length,
             std::uint8_t flags, Platform::COverlapped* overlapped);
  static void LIBUSB_CALL OnDone(libusb_transfer* transfer);

  COpenInterface* owner_;  // not owned; outlives every request it made
  libusb_transfer* transfer_;
  std::unique_ptr<unsigned char[]> buffer_;
  void* readTarget_ = nullptr;                   // not owned: the caller's read buffer
  Platform::COverlapped* overlapped_ = nullptr;  // not owned: the caller's record
  bool abandoned_ = false;
};

}  // namespace Driver
