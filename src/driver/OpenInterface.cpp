#include "driver/OpenInterface.h"

#include <chrono>
#include <cstring>

#include "driver/ExchangeRecorder.h"
#include "driver/HaltClearer.h"
#include "driver/LibusbError.h"
#include "driver/TransferRequest.h"
#include "platform/CompletionPort.h"
#include "platform/Error.h"
#include "platform/Overlapped.h"
#include "platform/SyncEvent.h"

namespace Driver {
namespace {

constexpr unsigned kControlTimeoutMs = 1000;
// A control transfer ends by itself after kControlTimeoutMs; this bounds the wait for its
// callback should the event thread be late.
constexpr auto kControlWaitLimit = std::chrono::milliseconds(2 * kControlTimeoutMs);
// After a cancel the system gives a transfer back at once; one it keeps is given up on.
constexpr auto kCancelWaitLimit = std::chrono::milliseconds(500);
constexpr auto kCloseWaitLimit = std::chrono::milliseconds(2000);
// The kernel kills an interface's transfers when it is released; their completions follow at
// once on the event thread.
constexpr auto kReleaseWaitLimit = std::chrono::milliseconds(500);

}  // namespace

// One control request in flight, on the heap: a caller that gives up on it leaves it to its
// completion.
struct COpenInterface::ControlCall {
  explicit ControlCall(COpenInterface* owner) : self(owner) {}
  ~ControlCall() { libusb_free_transfer(transfer); }
  ControlCall(const ControlCall&) = delete;
  ControlCall& operator=(const ControlCall&) = delete;

  COpenInterface* const self;
  libusb_transfer* transfer = nullptr;  // owned
  std::unique_ptr<unsigned char[]> buffer;
  bool done = false;
  bool abandoned = false;
};

COpenInterface::COpenInterface(libusb_device_handle* handle, OpenMode mode,
                               InterfaceDescription description,
                               std::unique_ptr<CInterfaceLock> lock, CHaltClearer& clearer)
    : handle_(handle),
      mode_(mode),
      description_(std::move(description)),
      lock_(std::move(lock)),
      clearer_(clearer) {}

COpenInterface::~COpenInterface() {
  // Every handle was closed before; one whose transfers did not come back in time gets a
  // final look and is then closed anyway: nothing waits for it any more.
  if (!TryClose()) ForceClose();
  // The device handle is closed: no completion runs any more.
  abandonedControls_.clear();
  libusb_free_transfer(interrupt_);
}

int COpenInterface::Start() {
  if (mode_ != OpenMode::Transfer) return Platform::kErrSuccess;
  messageSize_ = AskMessageSize();
  if (!description_.interruptIn) return Platform::kErrSuccess;
  const std::uint16_t size = description_.interruptSize > kInterruptRecordSize
                                 ? description_.interruptSize
                                 : kInterruptRecordSize;
  interrupt_ = libusb_alloc_transfer(0);
  if (!interrupt_) return ENOMEM;
  interruptBuffer_.reset(new unsigned char[size]);
  libusb_fill_interrupt_transfer(interrupt_, handle_, description_.interruptIn,
                                 interruptBuffer_.get(), size, &COpenInterface::OnInterruptDone,
                                 this, 0);
  std::lock_guard<std::mutex> lock(mutex_);
  const int error = ErrorFromLibusb(libusb_submit_transfer(interrupt_));
  interruptActive_ = error == Platform::kErrSuccess;
  return error;
}

std::uint32_t COpenInterface::AskMessageSize() {
  // Vendor request 8 to the device: the largest message it accepts, 4 bytes little-endian.
  const std::uint8_t setup[kSetupPacketSize] = {0xC0, 8, 0, 0, 0, 0, 4, 0};
  std::uint8_t answer[4] = {};
  std::uint32_t received = 0;
  if (ControlIn(setup, answer, sizeof answer, &received) != Platform::kErrSuccess ||
      received != sizeof answer) {
    return 0;
  }
  return answer[0] | answer[1] << 8 | answer[2] << 16 | static_cast<std::uint32_t>(answer[3]) << 24;
}

bool COpenInterface::EndsWithZeroPacket(std::uint32_t length) const {
  const std::uint32_t packet = description_.bulkOutPacketSize;
  if (packet == 0 || length % packet != 0) return false;
  return messageSize_ == 0 || length < messageSize_;
}

int COpenInterface::Associate(Platform::CCompletionPort* port, std::uintptr_t key) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return Platform::kErrInvalidHandle;
  if (mode_ != OpenMode::Transfer || !port || port_) return Platform::kErrInvalidParameter;
  port_ = port;
  key_ = key;
  return Platform::kErrSuccess;
}

int COpenInterface::IoControl(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                              std::uint32_t outSize, std::uint32_t* bytesReturned) {
  if (bytesReturned) *bytesReturned = 0;
  if ((inSize && !in) || (outSize && !out)) return Platform::kErrInvalidParameter;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return Platform::kErrInvalidHandle;
  }
  auto oneByte = [&](std::uint8_t value) {
    if (outSize < 1) return Platform::kErrInsufficientBuffer;
    static_cast<std::uint8_t*>(out)[0] = value;
    if (bytesReturned) *bytesReturned = 1;
    return Platform::kErrSuccess;
  };
  switch (code) {
    case IOCTL_GENUSB_GET_DRIVER_ID: {
      const char* id = CInstrumentDriver::DriverId();
      const auto length = static_cast<std::uint32_t>(std::strlen(id));
      if (outSize < length) return Platform::kErrInsufficientBuffer;
      std::memcpy(out, id, length);
      if (bytesReturned) *bytesReturned = length;
      return Platform::kErrSuccess;
    }
    case IOCTL_GENUSB_GET_MANUFACTURER_INDEX:
      return oneByte(description_.manufacturerIndex);
    case IOCTL_GENUSB_GET_PRODUCT_INDEX:
      return oneByte(description_.productIndex);
    case IOCTL_GENUSB_GET_SERIAL_INDEX:
      return oneByte(description_.serialIndex);
    case IOCTL_GENUSB_GET_INTERFACE_INDEX:
      return oneByte(description_.interfaceIndex);
    case IOCTL_GENUSB_GET_INTERFACE_NUMBER: {
      if (outSize < 2) return Platform::kErrInsufficientBuffer;
      auto* bytes = static_cast<std::uint8_t*>(out);
      bytes[0] = description_.path.interfaceNumber;
      bytes[1] = 0;
      if (bytesReturned) *bytesReturned = 2;
      return Platform::kErrSuccess;
    }
    case IOCTL_GENUSB_CONTROL_IN:
      if (inSize != kSetupPacketSize) return Platform::kErrInvalidParameter;
      return ControlIn(static_cast<const std::uint8_t*>(in), out, outSize, bytesReturned);
    case IOCTL_GENUSB_REGISTER_EVENT:
    case IOCTL_GENUSB_UNREGISTER_EVENT:
    case IOCTL_GENUSB_READ_EVENT_DATA:
      return EventRequest(code, in, inSize, out, outSize, bytesReturned);
    default:
      return Platform::kErrInvalidParameter;
  }
}

int COpenInterface::EventRequest(std::uint32_t code, const void* in, std::uint32_t inSize,
                                 void* out, std::uint32_t outSize, std::uint32_t* bytesReturned) {
  if (mode_ != OpenMode::Transfer) return Platform::kErrInvalidParameter;
  if (code == IOCTL_GENUSB_READ_EVENT_DATA) {
    if (outSize < kInterruptRecordSize) return Platform::kErrInsufficientBuffer;
    std::lock_guard<std::mutex> lock(mutex_);
    RestartInterruptLocked();
    if (records_.empty()) return Platform::kErrSuccess;
    std::memcpy(out, records_.front().bytes.data(), kInterruptRecordSize);
    if (bytesReturned) *bytesReturned = records_.front().received;
    records_.pop_front();
    return Platform::kErrSuccess;
  }
  if (inSize != kEventHandleSize) return Platform::kErrInvalidParameter;
  std::uint64_t value = 0;
  std::memcpy(&value, in, sizeof value);
  auto* event = reinterpret_cast<Platform::CSyncEvent*>(static_cast<std::uintptr_t>(value));
  if (!event) return Platform::kErrInvalidParameter;
  std::lock_guard<std::mutex> lock(mutex_);
  if (code == IOCTL_GENUSB_REGISTER_EVENT) {
    event_ = event;
    if (!records_.empty()) event_->Set();
    return Platform::kErrSuccess;
  }
  if (event_ != event) return Platform::kErrInvalidParameter;
  event_ = nullptr;
  return Platform::kErrSuccess;
}

int COpenInterface::ControlIn(const std::uint8_t* setup, void* out, std::uint32_t outSize,
                              std::uint32_t* bytesReturned) {
  const std::uint16_t length = static_cast<std::uint16_t>(setup[6] | (setup[7] << 8));
  if (!(setup[0] & LIBUSB_ENDPOINT_IN)) return Platform::kErrInvalidParameter;
  if (outSize < length) return Platform::kErrInsufficientBuffer;

  auto call = std::make_unique<ControlCall>(this);
  call->transfer = libusb_alloc_transfer(0);
  call->buffer.reset(new (std::nothrow) unsigned char[LIBUSB_CONTROL_SETUP_SIZE + length]);
  if (!call->transfer || !call->buffer) return ENOMEM;
  std::memcpy(call->buffer.get(), setup, kSetupPacketSize);
  libusb_fill_control_transfer(call->transfer, handle_, call->buffer.get(),
                               &COpenInterface::OnControlDone, call.get(), kControlTimeoutMs);
  std::unique_lock<std::mutex> lock(mutex_);
  if (closed_) return Platform::kErrInvalidHandle;
  int error = ErrorFromLibusb(libusb_submit_transfer(call->transfer));
  std::uint32_t received = 0;
  if (error == Platform::kErrSuccess) {
    ++controlsInFlight_;
    const auto done = [&call] { return call->done; };
    if (!idle_.wait_for(lock, kControlWaitLimit, done)) {
      libusb_cancel_transfer(call->transfer);
      if (!idle_.wait_for(lock, kCancelWaitLimit, done)) {
        // Still counted in flight, so the handle is not closed under it.
        call->abandoned = true;
        abandonedControls_.push_back(std::move(call));
        error = Platform::kErrTimeout;
      }
    }
    if (call) {
      --controlsInFlight_;
      idle_.notify_all();
      libusb_transfer* transfer = call->transfer;
      error = ErrorFromTransferStatus(transfer->status);
      // A stalled request is one the device does not serve.
      if (transfer->status == LIBUSB_TRANSFER_STALL) error = Platform::kErrNotSupported;
      if (error == Platform::kErrSuccess) {
        received = static_cast<std::uint32_t>(transfer->actual_length);
        std::memcpy(out, libusb_control_transfer_get_data(transfer), received);
        if (bytesReturned) *bytesReturned = received;
      }
    }
  }
  lock.unlock();
  if (CExchangeRecorder* recorder = CExchangeRecorder::Active()) {
    recorder->Control(description_.path, setup, error, static_cast<const std::uint8_t*>(out),
                      received);
  }
  return error;
}

void LIBUSB_CALL COpenInterface::OnControlDone(libusb_transfer* transfer) {
  auto* call = static_cast<ControlCall*>(transfer->user_data);
  COpenInterface* self = call->self;
  std::lock_guard<std::mutex> lock(self->mutex_);
  call->done = true;
  if (call->abandoned) {
    // Nobody waits for it: it ends here (libusb lets a callback free its transfer).
    --self->controlsInFlight_;
    auto& abandoned = self->abandonedControls_;
    for (auto it = abandoned.begin(); it != abandoned.end(); ++it) {
      if (it->get() == call) {
        abandoned.erase(it);
        break;
      }
    }
  }
  self->idle_.notify_all();
}

void COpenInterface::ClearHaltThen(std::uint8_t endpoint, std::function<void()> report) {
  // The clear holds this object: ForceClose may return before the device has answered it.
  std::shared_ptr<COpenInterface> self = weak_from_this().lock();
  if (!self) {
    report();  // being destroyed: nobody uses the pipe again
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++clearsInFlight_;
  }
  clearer_.Post([self = std::move(self), endpoint, report = std::move(report)] {
    libusb_clear_halt(self->handle_, endpoint);
    report();
    self->ClearEnded();
  });
}

void COpenInterface::ClearEnded() {
  std::unique_lock<std::mutex> lock(mutex_);
  --clearsInFlight_;
  idle_.notify_all();
  if (clearsInFlight_ > 0 || !closeAfterClears_ || released_) return;
  released_ = true;
  lock.unlock();
  libusb_close(handle_);
}

void LIBUSB_CALL COpenInterface::OnInterruptDone(libusb_transfer* transfer) {
  auto* self = static_cast<COpenInterface*>(transfer->user_data);
  // A halted pipe is cleared before the transfer goes out again (see CTransferRequest).
  if (transfer->status == LIBUSB_TRANSFER_STALL) {
    self->ClearHaltThen(transfer->endpoint, [self, transfer] { self->OnInterruptResult(transfer); });
    return;
  }
  self->OnInterruptResult(transfer);
}

void COpenInterface::OnInterruptResult(libusb_transfer* transfer) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool again = false;
  switch (transfer->status) {
    case LIBUSB_TRANSFER_COMPLETED:
      if (transfer->actual_length > 0) {
        if (CExchangeRecorder* recorder = CExchangeRecorder::Active()) {
          recorder->Interrupt(description_.path, transfer->buffer,
                              static_cast<std::uint32_t>(transfer->actual_length));
        }
        InterruptRecord record{};
        const auto received = static_cast<std::uint32_t>(transfer->actual_length);
        record.received = received < kInterruptRecordSize ? received : kInterruptRecordSize;
        std::memcpy(record.bytes.data(), transfer->buffer, record.received);
        if (records_.size() == kMaxRecords) records_.pop_front();
        records_.push_back(record);
        if (event_) event_->Set();
      }
      interruptFailures_ = 0;
      again = !closed_;
      break;
    case LIBUSB_TRANSFER_CANCELLED:
    case LIBUSB_TRANSFER_NO_DEVICE:
      break;  // closing, or the device is gone: the records end here
    default:
      // Stalled (cleared by now), a transmission error, a babble: the pipe goes on.
      again = !closed_ && ++interruptFailures_ <= kInterruptRetries;
      if (!again && !closed_) {
        interruptResting_ = true;
        interruptRestingSince_ = std::chrono::steady_clock::now();
      }
      break;
  }
  interruptActive_ = again && libusb_submit_transfer(transfer) == LIBUSB_SUCCESS;
  if (!interruptActive_) idle_.notify_all();
}

void COpenInterface::RestartInterruptLocked() {
  if (!interruptResting_ || closed_ ||
      std::chrono::steady_clock::now() - interruptRestingSince_ < kInterruptRestPause) {
    return;
  }
  interruptResting_ = false;
  interruptFailures_ = 0;
  interruptActive_ = libusb_submit_transfer(interrupt_) == LIBUSB_SUCCESS;
}

int COpenInterface::ReadAsync(void* buffer, std::uint32_t length,
                              Platform::COverlapped* overlapped) {
  return StartBulk(true, buffer, length, overlapped);
}

int COpenInterface::WriteAsync(const void* data, std::uint32_t length,
                               Platform::COverlapped* overlapped) {
  return StartBulk(false, const_cast<void*>(data), length, overlapped);
}

int COpenInterface::StartBulk(bool read, void* buffer, std::uint32_t length,
                              Platform::COverlapped* overlapped) {
  const std::uint8_t endpoint = read ? description_.bulkIn : description_.bulkOut;
  if (mode_ != OpenMode::Transfer || !buffer || !overlapped || length == 0 ||
      length > kMaxFrameSize) {
    return Platform::kErrInvalidParameter;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return Platform::kErrInvalidHandle;
  if (!endpoint) return Platform::kErrNotSupported;
  if (overlapped->Begin() != Platform::kErrSuccess) return Platform::kErrInvalidParameter;
  RestartInterruptLocked();
  std::unique_ptr<CTransferRequest> request;
  if (!spare_.empty()) {
    request = std::move(spare_.back());
    spare_.pop_back();
  } else {
    request = std::make_unique<CTransferRequest>(this);
  }
  // A frame sent is recorded as it goes, before its answer can arrive.
  CExchangeRecorder* recorder = CExchangeRecorder::Active();
  if (recorder && !read) recorder->Sent(description_.path, static_cast<const std::uint8_t*>(buffer), length);
  const int error =
      read ? request->SubmitRead(handle_, endpoint, buffer, length, overlapped)
           : request->SubmitWrite(handle_, endpoint, buffer, length, EndsWithZeroPacket(length),
                                  overlapped);
  if (error != Platform::kErrSuccess) {
    if (recorder && !read) recorder->SendFailed(description_.path, error);
    // Nothing started: the record goes back to idle with the error, no packet follows.
    overlapped->Complete(0, error);
    spare_.push_back(std::move(request));
    return error;
  }
  pending_.push_back(std::move(request));
  return Platform::kErrIoPending;
}

void COpenInterface::OnRequestDone(CTransferRequest* request, int error) {
  // What the caller cancelled, and the empty reads that end on a zero-length packet, were no
  // exchange with the instrument.
  CExchangeRecorder* recorder = CExchangeRecorder::Active();
  if (recorder && error != Platform::kErrOperationAborted) {
    if (!request->IsRead()) {
      if (error != Platform::kErrSuccess) recorder->SendFailed(description_.path, error);
    } else if (request->Transferred() > 0 || error != Platform::kErrSuccess) {
      recorder->Received(description_.path, request->Bytes(), request->Transferred(), error);
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->get() != request) continue;
    if (!request->Abandoned()) {
      const std::uint32_t bytes = request->Deliver();
      Platform::COverlapped* overlapped = request->Overlapped();
      // The record first: whoever takes the packet may ask for the result at once.
      overlapped->Complete(bytes, error);
      if (port_) port_->Post({bytes, key_, overlapped, error});
    }
    spare_.push_back(std::move(*it));
    pending_.erase(it);
    break;
  }
  idle_.notify_all();
}

int COpenInterface::CancelIo() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return Platform::kErrInvalidHandle;
  for (auto& request : pending_) request->Cancel();
  return Platform::kErrSuccess;
}

bool COpenInterface::Busy() const {
  if (controlsInFlight_ > 0 || clearsInFlight_ > 0 || interruptActive_) return true;
  for (const auto& request : pending_) {
    if (!request->Abandoned()) return true;
  }
  return false;
}

bool COpenInterface::Close() { return CloseWithin(kCloseWaitLimit); }

bool COpenInterface::TryClose() { return CloseWithin(std::chrono::milliseconds(0)); }

void COpenInterface::ForceClose() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (released_ || closeAfterClears_) return;
  closed_ = true;
  event_ = nullptr;
  lock.unlock();
  // Releasing the interface makes the kernel kill its transfers, which then complete through
  // libusb as usual; one that still does not come back is dropped by libusb_close.
  libusb_release_interface(handle_, description_.path.interfaceNumber);
  lock.lock();
  idle_.wait_for(lock, kReleaseWaitLimit, [this] { return !Busy() && pending_.empty(); });
  if (clearsInFlight_ > 0) {
    // A clear uses the device handle until the device answers it or the kernel gives up; a
    // device that holds it must not hold up the caller (a scan, an open) as long. The handle
    // stays open for the clear, which closes it when it ends (it holds this object until
    // then); the interface is released already, and its lock goes now.
    closeAfterClears_ = true;
    lock.unlock();
    lock_->Release();
    return;
  }
  released_ = true;
  lock.unlock();
  libusb_close(handle_);
  lock_->Release();
}

bool COpenInterface::CloseWithin(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (released_) return true;
  closed_ = true;
  event_ = nullptr;
  for (auto& request : pending_) request->Cancel();
  if (interruptActive_) libusb_cancel_transfer(interrupt_);
  if (!idle_.wait_for(lock, wait, [this] { return !Busy(); })) {
    for (auto& request : pending_) {
      if (request->Abandoned()) continue;
      request->Abandon();
      request->Overlapped()->Complete(0, Platform::kErrOperationAborted);
      if (port_) port_->Post({0, key_, request->Overlapped(), Platform::kErrOperationAborted});
    }
    return false;
  }
  if (!pending_.empty()) return false;  // abandoned ones still out
  released_ = true;
  lock.unlock();
  libusb_release_interface(handle_, description_.path.interfaceNumber);
  libusb_close(handle_);
  lock_->Release();
  return true;
}

}  // namespace Driver
