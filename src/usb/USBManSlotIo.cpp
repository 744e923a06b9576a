// Slot I/O for the streams: open, close, start reads and writes, and wait for a write.
//
// Threads: GUI thread only; every transfer is started here. The completion thread hands the
// read and write records back (readPending, writePending) and wakes a waiting write through
// m_writeDone; ClosePort waits until no transport thread is inside the slot's callback.
#include "usb/USBMan.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "core/MsgBuffer.h"
#include "driver/IoControl.h"
#include "platform/Error.h"
#include "usb/IStreamCallback.h"
#include "usb/XUSBException.h"

namespace Fenwix::USB {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEventDrainLimit = 1024;
constexpr int kOpeningGraceMs = 50;
constexpr int kWriteSyncTimeoutMs = 5000;
constexpr int kWriteSyncWaitForAsyncMs = 100;
constexpr int kWriteAsyncWaitMs = 5000;
constexpr int kCancelReadPolls = 100;
constexpr int kCancelReadPollMs = 5;
// The driver returns every transfer of a closed handle within 2 s; the completion thread
// then needs only moments to hand them back.
constexpr int kDrainAfterCloseMs = 3000;

// The Ctrl version query (protocol 7, revision 0, message 0, empty body) as one frame.
uint32_t BuildVersionQuery(uint8_t* storage, uint32_t size)
{
    Quorl::CMsgBuffer buffer(storage, size * 8);
    buffer.WriteU32(18);
    buffer.WriteU32(7);
    buffer.WriteU32(0);
    buffer.WriteU32(0);
    buffer.WriteU16(Quorl::Crc16(storage, 16, 0xFFFF));
    return buffer.GetPos() / 8;
}

// Blocks the GUI thread in short steps until done() or the time is up; true when done.
template <typename Done>
bool PollUntil(Done done, int timeoutMs, int stepMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
    return true;
}

}  // namespace

void CUSBMan::OpenPort(int slotNumber, IStreamCallback* callback, bool startRead)
{
    CUSBDeviceSlot* slotPtr = SlotAt(slotNumber);
    if (!slotPtr || slotPtr->devicePath.empty())
        throw XUSBException(USBResult{kUSBOpenFailed, Platform::kErrNotFound});
    CUSBDeviceSlot& slot = *slotPtr;
    if (slot.IsOpen())
        throw XUSBException(USBResult{kUSBAlreadyOpened, 0});
    slot.callback = callback;

    Driver::DeviceHandle handle = Driver::kInvalidHandle;
    const int openError = m_driver->OpenDevice(slot.devicePath, Driver::OpenMode::Transfer, &handle);
    if (openError == Platform::kErrAccessDenied)
        throw XUSBException(USBResult{kUSBAlreadyOpened, 0});
    if (openError != Platform::kErrSuccess)
        throw XUSBException(USBResult{kUSBOpenFailed, openError});

    bool eventRegistered = false;
    try {
        slot.handle = handle;
        if (slot.usesEvent) {
            uint8_t record[Driver::kInterruptRecordSize];
            for (int i = 0; i < kEventDrainLimit; ++i) {
                uint32_t bytes = 0;
                const int error = m_driver->IoControl(handle, Driver::IOCTL_GENUSB_READ_EVENT_DATA, nullptr, 0,
                                                      record, sizeof record, &bytes);
                if (error != Platform::kErrSuccess)
                    throw XUSBException(USBResult{kUSBInterruptFailed, error});
                if (bytes == 0)
                    break;
            }
            const USBResult registered = RegisterEvent(slot);
            if (registered.code != kUSBSuccess)
                throw XUSBException(registered);
            eventRegistered = true;
        }
        slot.closing = false;
        slot.writePending = false;
        slot.readPending = false;
        slot.open = true;
        if (startRead) {
            slot.opening = true;
            const int error = m_driver->AssociateCompletionPort(handle, m_completionPort.get(), slot.slotIndex);
            if (error != Platform::kErrSuccess)
                throw XUSBException(USBResult{kUSBCompletionPortFailed, error});
            ReadAsync(slotNumber, slot.readBuffer.get(), CUSBDeviceSlot::kBufferSize);
            std::this_thread::sleep_for(std::chrono::milliseconds(kOpeningGraceMs));
            slot.opening = false;
        }
    } catch (const XUSBException&) {
        slot.closing = true;
        if (eventRegistered)
            UnregisterEvent(slot);
        CloseHandleAndDrain(slot);
        throw;
    }
}

void CUSBMan::ClosePort(int slotNumber)
{
    CUSBDeviceSlot* slotPtr = SlotAt(slotNumber);
    if (!slotPtr || !slotPtr->IsOpen())
        return;
    CUSBDeviceSlot& slot = *slotPtr;
    slot.closing = true;
    // A transport thread that saw the slot open before `closing` finishes its delivery first;
    // every later one sees `closing` and delivers nothing.
    PollUntil([&] { return slot.users == 0; }, kDrainAfterCloseMs, 1);

    USBResult failure{kUSBSuccess, 0};
    try {
        if (slot.readPending || slot.writePending)
            CancelPendingIo(slot);
    } catch (const XUSBException& e) {
        failure = e.result;
    }
    if (slot.usesEvent) {
        const USBResult unregistered = UnregisterEvent(slot);
        if (failure.code == kUSBSuccess)
            failure = unregistered;
    }
    // Closed whatever failed before: a handle left open would keep the transfers and the
    // device held.
    CloseHandleAndDrain(slot);
    if (failure.code != kUSBSuccess) {
        slot.Clear();
        throw XUSBException(failure);
    }
}

void CUSBMan::CloseHandleAndDrain(CUSBDeviceSlot& slot)
{
    // The driver completes every pending transfer of the handle before CloseHandle returns;
    // their packets are then handed back by the completion thread, after which no transport
    // thread uses the records or the callback any more.
    m_driver->CloseHandle(slot.handle);
    slot.handle = Driver::kInvalidHandle;
    slot.open = false;
    slot.opening = false;
    slot.suspended = false;
    PollUntil([&] { return !slot.readPending && !slot.writePending && slot.users == 0; }, kDrainAfterCloseMs, 1);
    slot.readPending = false;
    slot.writePending = false;
}

void CUSBMan::CancelPendingIo(CUSBDeviceSlot& slot)
{
    if (slot.writePending)
        m_driver->CancelIo(slot.handle);
    if (!slot.readPending)
        return;
    uint8_t frame[1024] = {};
    const uint32_t length = BuildVersionQuery(frame, sizeof frame);
    if (WriteSync(slot.slotIndex, frame, static_cast<int>(length)) == static_cast<int>(length))
        PollUntil([&] { return !slot.readPending; }, kCancelReadPolls * kCancelReadPollMs, kCancelReadPollMs);
}

USBResult CUSBMan::RegisterEvent(CUSBDeviceSlot& slot)
{
    const auto input = Driver::EventHandleBytes(m_slotEvents[slot.slotIndex].get());
    const int error = m_driver->IoControl(slot.handle, Driver::IOCTL_GENUSB_REGISTER_EVENT, input.data(),
                                          static_cast<uint32_t>(input.size()), nullptr, 0, nullptr);
    return error == Platform::kErrSuccess ? USBResult{} : USBResult{kUSBRegisterEventFailed, error};
}

USBResult CUSBMan::UnregisterEvent(CUSBDeviceSlot& slot)
{
    if (slot.handle == Driver::kInvalidHandle)
        return USBResult{};
    const auto input = Driver::EventHandleBytes(m_slotEvents[slot.slotIndex].get());
    const int error = m_driver->IoControl(slot.handle, Driver::IOCTL_GENUSB_UNREGISTER_EVENT, input.data(),
                                          static_cast<uint32_t>(input.size()), nullptr, 0, nullptr);
    return error == Platform::kErrSuccess ? USBResult{} : USBResult{kUSBUnregisterEventFailed, error};
}

bool CUSBMan::ReadAsync(int slotNumber, uint8_t* buffer, int length)
{
    CUSBDeviceSlot* slotPtr = SlotAt(slotNumber);
    if (!slotPtr || !slotPtr->IsOpen())
        throw XUSBException(USBResult{kUSBReadFailed, Platform::kErrInvalidHandle});
    CUSBDeviceSlot& slot = *slotPtr;
    if (slot.readPending)
        throw XUSBException(USBResult{kUSBReadAlreadyPending, 0});
    slot.readPending = true;
    const int error = m_driver->ReadAsync(slot.handle, buffer, static_cast<uint32_t>(length), &slot.readOverlapped);
    if (error == Platform::kErrSuccess || error == Platform::kErrIoPending)
        return true;
    slot.readPending = false;
    throw XUSBException(USBResult{kUSBReadFailed, error});
}

void CUSBMan::RearmRead(int slotNumber)
{
    CUSBDeviceSlot* slot = SlotAt(slotNumber);
    if (!slot || !slot->IsOpen() || slot->closing || slot->suspended)
        return;
    try {
        ReadAsync(slotNumber, slot->readBuffer.get(), CUSBDeviceSlot::kBufferSize);
    } catch (const XUSBException& e) {
        // The window procedure must not throw; the stream learns why its data stopped.
        if (IStreamCallback* callback = slot->callback.load())
            callback->OnStreamError(e.result);
    }
}

bool CUSBMan::WaitUntilWriteDone(CUSBDeviceSlot& slot, int timeoutMs)
{
    // Woken by the completion thread rather than polled: in a lockstep transfer the next
    // write often follows its predecessor's completion by microseconds.
    std::unique_lock<std::mutex> lock(m_writeDoneLock);
    return m_writeDone.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !slot.writePending; });
}

CUSBDeviceSlot& CUSBMan::ClaimWriteRecord(int slotNumber, int waitMs)
{
    CUSBDeviceSlot* slot = SlotAt(slotNumber);
    if (!slot || !slot->IsOpen())
        throw XUSBException(USBResult{kUSBWriteFailed, Platform::kErrInvalidHandle});
    // The write record is reused only once the completion thread has handed it back.
    if (!WaitUntilWriteDone(*slot, waitMs))
        throw XUSBException(USBResult{kUSBWriteFailed, Platform::kErrIoPending});
    slot->writePending = true;
    return *slot;
}

void CUSBMan::StartDriverWrite(CUSBDeviceSlot& slot, const uint8_t* data, int length)
{
    const int error =
        m_driver->WriteAsync(slot.handle, data, static_cast<uint32_t>(length), &slot.writeOverlapped);
    if (error == Platform::kErrSuccess || error == Platform::kErrIoPending)
        return;
    slot.writePending = false;
    throw XUSBException(USBResult{kUSBWriteFailed, error});
}

int CUSBMan::WriteAsync(int slotNumber, const uint8_t* data, int length, int context)
{
    CUSBDeviceSlot& slot = ClaimWriteRecord(slotNumber, kWriteAsyncWaitMs);
    slot.writeContext = context;
    const int id = NextWriteId();
    slot.writeId = id;
    StartDriverWrite(slot, data, length);
    return id;
}

int CUSBMan::WriteSync(int slotNumber, const uint8_t* data, int length)
{
    // A synchronous write holds the write record like an asynchronous one, so a write that
    // outlives the time-out keeps it until its completion has been handed back.
    CUSBDeviceSlot& slot = ClaimWriteRecord(slotNumber, kWriteSyncWaitForAsyncMs);
    slot.writeContext = 0;
    StartDriverWrite(slot, data, length);
    if (!WaitUntilWriteDone(slot, kWriteSyncTimeoutMs))
        throw XUSBException(USBResult{kUSBWriteFailed, Platform::kErrIoIncomplete});
    if (slot.writeError != Platform::kErrSuccess)
        throw XUSBException(USBResult{kUSBWriteFailed, slot.writeError});
    return static_cast<int>(slot.writeBytes);
}

}  // namespace Fenwix::USB
