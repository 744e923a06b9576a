#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "driver/InstrumentDriver.h"
#include "driver/IoControl.h"
#include "usb/USBDeviceInfo.h"
#include "platform/Overlapped.h"

namespace Fenwix::USB {

class IStreamCallback;

// One device slot of the USB manager: the device assigned to it (path and record) and the
// state of its I/O.
//
// Threads. The path, the record and usesEvent change on the GUI thread only. The I/O fields
// are shared with the completion and listener threads, each as an atomic: readPending and
// writePending are set on the GUI thread and cleared on the completion thread; closing,
// suspended and opening are written on the GUI thread and read by the transport threads.
// A transport thread that may deliver something for the slot counts itself in `users` first,
// so ClosePort can wait until none is left inside a callback of the slot.
class CUSBDeviceSlot
{
public:
    // A read buffer of the driver's largest frame holds any frame.
    static constexpr uint32_t kBufferSize = Driver::kMaxFrameSize;

    explicit CUSBDeviceSlot(uint8_t index);
    CUSBDeviceSlot(const CUSBDeviceSlot&) = delete;
    CUSBDeviceSlot& operator=(const CUSBDeviceSlot&) = delete;

    // GUI thread: back to the empty state (no path, invalid handle, every flag clear,
    // writeContext 0, writeId -1, the record deleted). The callback and the buffers stay.
    // The handle must be closed and no transfer pending.
    void Clear();

    bool IsOpen() const { return open && handle != Driver::kInvalidHandle; }

    std::string devicePath;                     // empty: the slot is free
    uint8_t slotIndex;                          // also the completion key
    std::atomic<Driver::DeviceHandle> handle{Driver::kInvalidHandle};
    std::atomic<bool> open{false};
    std::atomic<bool> opening{false};
    std::unique_ptr<CUSBDeviceInfo> info;       // owned; null while free
    std::atomic<IStreamCallback*> callback{nullptr};  // not owned: the stream that opened it
    Platform::COverlapped readOverlapped;
    Platform::COverlapped writeOverlapped;
    std::atomic<bool> readPending{false};
    std::atomic<bool> writePending{false};
    std::atomic<bool> closing{false};
    std::atomic<bool> suspended{false};
    bool usesEvent = false;
    std::unique_ptr<uint8_t[]> readBuffer;      // kBufferSize bytes: target of every bulk read
    std::atomic<int> writeContext{0};
    std::atomic<int> writeId{-1};

    // Outcome of the last write, stored by the completion thread before it clears writePending.
    std::atomic<int> writeError{0};
    std::atomic<uint32_t> writeBytes{0};
    // Transport threads between deciding to deliver for this slot and having done so.
    std::atomic<int> users{0};
};

}  // namespace Fenwix::USB
