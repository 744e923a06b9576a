// The transport threads: the completion thread delivers finished bulk transfers, the listener
// thread the instrument's interrupt records.
//
// Threads: StartTransport and StopTransport run on the GUI thread (construction and
// destruction). Everything else runs on its own thread and reaches the streams only through
// the slot's IStreamCallback (which posts) or the factory's OnFactoryError; a read is re-armed
// by a message to the GUI thread. A thread counts itself in the slot's users before it looks
// at `closing`, so ClosePort can wait until no delivery is in progress.
#include "usb/USBMan.h"

#include <mutex>
#include <vector>

#include "driver/IoControl.h"
#include "platform/Error.h"
#include "platform/ThreadName.h"
#include "usb/IFactoryCallback.h"
#include "usb/IStreamCallback.h"

namespace Fenwix::USB {

namespace {

// Counts a transport thread in the slot's users while it may deliver for the slot.
class CSlotUse
{
public:
    explicit CSlotUse(CUSBDeviceSlot& slot) : m_slot(slot) { ++m_slot.users; }
    ~CSlotUse() { --m_slot.users; }
    CSlotUse(const CSlotUse&) = delete;
    CSlotUse& operator=(const CSlotUse&) = delete;

private:
    CUSBDeviceSlot& m_slot;
};

}  // namespace

void CUSBMan::StartTransport()
{
    m_stopEvent = std::make_unique<Platform::CSyncEvent>(true, false);
    for (int i = 0; i < m_slotCount; ++i)
        m_slotEvents.push_back(std::make_unique<Platform::CSyncEvent>(false, false));
    m_completionPort = std::make_unique<Platform::CCompletionPort>();
    // Raising the threads' priority needs privileges on this platform; they run at normal priority.
    m_listener = std::thread([this] { EventListenerThread(); });
    m_completion = std::thread([this] { IOCompletionThread(); });
}

void CUSBMan::StopTransport()
{
    m_stopEvent->Set();
    m_listener.join();
    // Closing the port ends the completion thread's wait; a dispatch in progress runs to its end.
    m_completionPort->Close();
    m_completion.join();
}

void CUSBMan::EventListenerThread()
{
    Platform::SetCurrentThreadName("usb-listener");
    std::vector<Platform::CSyncEvent*> events;
    events.push_back(m_stopEvent.get());
    for (const auto& event : m_slotEvents)
        events.push_back(event.get());
    for (;;) {
        int error = Platform::kErrSuccess;
        const int index = Platform::WaitForAny(events.data(), events.size(), Platform::kInfinite, &error);
        if (index == 0)
            break;
        if (index > 0 && index < static_cast<int>(events.size())) {
            ReadEventData(*m_slots[static_cast<size_t>(index - 1)]);
            continue;
        }
        m_factory->OnFactoryError(USBResult{kUSBWaitFailed, error});
        break;
    }
}

void CUSBMan::ReadEventData(CUSBDeviceSlot& slot)
{
    CSlotUse use(slot);
    if (slot.closing || !slot.IsOpen())
        return;
    IStreamCallback* callback = slot.callback.load();
    uint8_t record[Driver::kInterruptRecordSize];
    for (;;) {
        uint32_t bytes = 0;
        const int error = m_driver->IoControl(slot.handle, Driver::IOCTL_GENUSB_READ_EVENT_DATA, nullptr, 0,
                                              record, sizeof record, &bytes);
        if (error != Platform::kErrSuccess) {
            if (callback)
                callback->OnInterruptData(USBResult{kUSBInterruptFailed, error}, nullptr, 0);
            return;
        }
        if (bytes == 0)
            return;
        if (callback)
            callback->OnInterruptData(USBResult{}, record, Driver::kInterruptRecordSize);
    }
}

void CUSBMan::IOCompletionThread()
{
    Platform::SetCurrentThreadName("usb-completion");
    for (;;) {
        Platform::CompletionPacket packet;
        const int result = m_completionPort->Get(&packet, Platform::kInfinite);
        if (result == Platform::kErrAbandonedWait)
            return;
        if (result != Platform::kErrSuccess || packet.key >= static_cast<uintptr_t>(m_slotCount))
            continue;
        CUSBDeviceSlot& slot = *m_slots[packet.key];
        if (packet.overlapped == &slot.readOverlapped) {
            OnReadComplete(slot, packet);
        } else if (packet.overlapped == &slot.writeOverlapped) {
            OnWriteComplete(slot, packet);
        } else {
            CSlotUse use(slot);
            if (!slot.closing)
                if (IStreamCallback* callback = slot.callback.load())
                    callback->OnStreamError(USBResult{kUSBNoMatchingOverlapped, 0});
        }
    }
}

void CUSBMan::OnReadComplete(CUSBDeviceSlot& slot, const Platform::CompletionPacket& packet)
{
    CSlotUse use(slot);
    slot.readPending = false;
    USBResult result;
    if (packet.error != Platform::kErrSuccess)
        result = slot.opening ? USBResult{kUSBSuccess, packet.error} : USBResult{kUSBReadFailed, packet.error};
    if (slot.closing || slot.suspended)
        return;
    IStreamCallback* callback = slot.callback.load();
    if (callback && packet.bytes > 0)
        callback->OnBulkData(result, slot.readBuffer.get(), static_cast<int>(packet.bytes));
    if (result.code == kUSBSuccess) {
        const int error = m_window->PostMessage(kRearmMessage, slot.slotIndex, 0);
        if (error != Platform::kErrSuccess && callback)
            callback->OnStreamError(USBResult{kUSBPostMessageFailed, error});
    }
}

void CUSBMan::OnWriteComplete(CUSBDeviceSlot& slot, const Platform::CompletionPacket& packet)
{
    CSlotUse use(slot);
    const USBResult result = packet.error == Platform::kErrSuccess ? USBResult{}
                                                                   : USBResult{kUSBWriteFailed, packet.error};
    if (!slot.closing)
        if (IStreamCallback* callback = slot.callback.load())
            callback->OnWriteDone(result, static_cast<int>(packet.bytes), slot.writeContext, slot.writeId);
    slot.writeError = packet.error;
    slot.writeBytes = packet.bytes;
    {
        std::lock_guard<std::mutex> lock(m_writeDoneLock);
        slot.writePending = false;
    }
    m_writeDone.notify_all();
}

}  // namespace Fenwix::USB
