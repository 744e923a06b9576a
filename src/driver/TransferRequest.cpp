#include "driver/TransferRequest.h"

#include <cstring>
#include <new>

#include "driver/IoControl.h"
#include "driver/LibusbError.h"
#include "driver/OpenInterface.h"

namespace Driver {

CTransferRequest::CTransferRequest(COpenInterface* owner)
    : owner_(owner),
      transfer_(libusb_alloc_transfer(0)),
      buffer_(new unsigned char[kMaxFrameSize]) {
  if (!transfer_) throw std::bad_alloc();
}

CTransferRequest::~CTransferRequest() { libusb_free_transfer(transfer_); }

int CTransferRequest::SubmitRead(libusb_device_handle* handle, std::uint8_t endpoint, void* buffer,
                                 std::uint32_t length, Platform::COverlapped* overlapped) {
  readTarget_ = buffer;
  return Submit(handle, endpoint, length, 0, overlapped);
}

int CTransferRequest::SubmitWrite(libusb_device_handle* handle, std::uint8_t endpoint,
                                  const void* data, std::uint32_t length, bool zeroPacket,
                                  Platform::COverlapped* overlapped) {
  std::memcpy(buffer_.get(), data, length);
  readTarget_ = nullptr;
  return Submit(handle, endpoint, length, zeroPacket ? LIBUSB_TRANSFER_ADD_ZERO_PACKET : 0,
                overlapped);
}

int CTransferRequest::Submit(libusb_device_handle* handle, std::uint8_t endpoint,
                             std::uint32_t length, std::uint8_t flags,
                             Platform::COverlapped* overlapped) {
  overlapped_ = overlapped;
  abandoned_ = false;
  // No time-out: a read waits for the instrument's next frame as long as it takes, and a
  // write for the instrument to take it, as with the original driver.
  libusb_fill_bulk_transfer(transfer_, handle, endpoint, buffer_.get(), static_cast<int>(length),
                            &CTransferRequest::OnDone, this, 0);
  transfer_->flags = flags;
  return ErrorFromLibusb(libusb_submit_transfer(transfer_));
}

void CTransferRequest::Cancel() {
  // NOT_FOUND: it has already finished and its completion is on its way.
  libusb_cancel_transfer(transfer_);
}

std::uint32_t CTransferRequest::Deliver() const {
  const auto bytes = static_cast<std::uint32_t>(transfer_->actual_length);
  if (readTarget_ && bytes) std::memcpy(readTarget_, buffer_.get(), bytes);
  return bytes;
}

void LIBUSB_CALL CTransferRequest::OnDone(libusb_transfer* transfer) {
  auto* self = static_cast<CTransferRequest*>(transfer->user_data);
  const int error = ErrorFromTransferStatus(transfer->status);
  // A halted pipe stays halted until the host clears it; clearing it before the failure is
  // reported leaves the pipe usable for whatever the layers above do next. The failure
  // itself still goes up as it is. The clear is a request the device must answer, so it
  // does not run here on the event thread.
  if (transfer->status == LIBUSB_TRANSFER_STALL) {
    self->owner_->ClearHaltThen(transfer->endpoint,
                                [self, error] { self->owner_->OnRequestDone(self, error); });
    return;
  }
  self->owner_->OnRequestDone(self, error);
}

}  // namespace Driver
