#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <wx/timer.h>

#include "driver/InstrumentDriver.h"
#include "usb/USBDeviceInfo.h"
#include "platform/ClockStepListener.h"
#include "platform/CompletionPort.h"
#include "platform/MessageWindow.h"
#include "platform/PowerNotifier.h"
#include "platform/SyncEvent.h"
#include "usb/USBDeviceDriverList.h"
#include "usb/USBDeviceSlot.h"
#include "usb/USBResult.h"

namespace Fenwix::USB {

class IFactoryCallback;
class IStreamCallback;

// The one USB manager of the process. It owns a fixed table of device slots, finds the
// interfaces of the driver's four classes, identifies each into a CUSBDeviceInfo and tells the
// factory when a device was added or left; and it opens, reads, writes and closes slots for
// the streams, with a completion thread for bulk transfers and a listener thread for
// interrupt records.
//
// Threads. Construction, destruction, the scans (its timer), the hidden message window and
// every operation below run on the GUI thread that created it, unless said otherwise; every
// transfer is started there. The completion thread reports finished transfers and the
// listener thread interrupt records, each only through the slot's IStreamCallback (or the
// factory's OnFactoryError), whose implementations only post. Besides the write-id counter's
// lock, one lock guards the hand-back of write records, so a waiting write wakes at once.
//
// Errors. Operations called by a stream throw XUSBException with the result codes named;
// results that arise on the transport threads go to the callbacks and are never thrown.
class CUSBMan : public wxTimer, private Platform::IMessageHandler, private Platform::CClockStepListener
{
public:
    static constexpr int kScanDelayMs = 250;
    // The private message that asks the GUI thread to re-arm the read of slot wParam.
    static constexpr unsigned kRearmMessage = Platform::WM_USER + 1;

    // GUI thread. Starts the driver, the hidden window, the power notifications, the
    // completion port and both transport threads. slotCount is 1..63. factory is not owned and
    // must outlive the manager. Throws std::runtime_error when the driver cannot start.
    CUSBMan(IFactoryCallback* factory, int slotCount);
    // GUI thread. Stops both threads (without cutting either off inside a callback), the
    // notifications and the window, then the driver. Open slots must have been closed.
    ~CUSBMan() override;
    CUSBMan(const CUSBMan&) = delete;
    CUSBMan& operator=(const CUSBMan&) = delete;

    // The process-wide manager while one lives, else null. Any thread.
    static CUSBMan* Get();

    // Restarts the one-shot 250 ms countdown to the next scan; a burst of calls gives one scan.
    void ScheduleScan();

    // Number of known device interfaces (not a slot bound: assigned slots may be higher).
    int GetDeviceCount() const;
    // Number of slots, fixed at construction: every assigned slot is below it.
    int GetSlotCount() const { return m_slotCount; }
    // The record of the slot's device; null for a free slot or an index out of range.
    // Valid until the device of the slot leaves.
    CUSBDeviceInfo* GetDeviceInfo(int slot) const;
    // Sets the record's inUse; an index out of range or a slot without record is left alone.
    void SetDeviceInUse(int slot, bool inUse);
    // Whether the slot holds a device path.
    bool IsSlotUsed(int slot) const;
    // The slot's device path (it changes whenever the device re-enumerates); empty for a free
    // slot or an index out of range.
    std::string GetDevicePath(int slot) const;
    // Whether the slot is open (open flag and a valid handle).
    bool IsPortOpen(int slot) const;
    // Whether the slot is open for this callback (the stream that opened it).
    bool IsOpenedBy(int slot, const IStreamCallback* callback) const;

    // Opens the slot's device for transfers and, with startRead, starts reading (then blocks
    // 50 ms, the grace in which a failing first read counts as success). Throws 1 (open
    // failed), 2 (held by another program), 9, 17, 19 and, from the first read, 7; the slot is
    // closed again after a failure. callback is not owned; the manager calls it until
    // ClosePort of the slot returns.
    void OpenPort(int slot, IStreamCallback* callback, bool startRead);
    // Ends the pending transfers (after sending the version query that answers an outstanding
    // read, at most 500 ms), withdraws the driver event and closes the handle; returns only
    // once no transport thread is, or will be, inside the slot's callback. Blocks about a
    // round trip normally; when the device hangs, at most the write's 5 s plus the driver's
    // 2 s close. Throws 8 or 18; the slot is then cleared (the handle is closed all the same).
    void ClosePort(int slot);
    // Starts one bulk read of up to length bytes into buffer, which must stay valid until the
    // read completes. Throws 5 (a read is outstanding) or 7.
    bool ReadAsync(int slot, uint8_t* buffer, int length);
    // Starts one bulk write (length 1..Driver::kMaxFrameSize; the driver copies the data) and returns its
    // write id. Waits up to 5 s for the slot's previous write to be done. Throws 8: with
    // kErrInvalidHandle when the slot is not open, kErrIoPending when the previous write is
    // still held, or the driver's error.
    int WriteAsync(int slot, const uint8_t* data, int length, int context);
    // Writes and waits, at most 5 s, for the completion; returns the bytes written. Waits up
    // to 100 ms for an asynchronous write of the slot to be done first. Throws 8 (time-out:
    // kErrIoIncomplete; the write record stays held until its completion arrives).
    int WriteSync(int slot, const uint8_t* data, int length);

    // GUI thread: PBT_APMSUSPEND stops delivery on every open slot; PBT_APMRESUMEAUTOMATIC
    // restarts reading on each suspended one. A read that cannot be restarted reaches the
    // slot's stream through OnStreamError.
    void OnPowerBroadcast(uintptr_t event);

    // Whether the slot is open and suspended (no delivery until resume).
    bool IsSuspended(int slot) const;
    // Whether suspend and resume notifications can arrive (a system bus with logind's signal
    // subscribed). Any thread.
    bool ReceivesPowerNotifications() const { return m_power && m_power->IsListening(); }

    // Ids 0, 1, 2, ... shared by all slots; once 2147483646 is reached every further id is 0.
    // Any thread (its own lock).
    static int NextWriteId();

    // The result's text (GetErrorText of USBResult.h).
    static std::string GetErrorText(const USBResult& result);

    // The driver the manager serves its slots with; tests use it to reach the device directly.
    Driver::CInstrumentDriver& GetDriver() { return *m_driver; }
    // The hidden window; tests post the platform's messages to it.
    Platform::CMessageWindow& GetMessageWindow() { return *m_window; }

private:
    // wxTimer: the settled device-change countdown ran out.
    void Notify() override;
    // The wall clock was set: a console process's framework timer would stretch a pending
    // countdown by the step, so it starts again.
    void OnClockStepped() override;
    // IMessageHandler: the window procedure of "USBEventWindow".
    long OnMessage(unsigned message, uintptr_t wParam, intptr_t lParam) override;

    void UpdateDeviceList();
    void BuildDeviceList(CUSBDeviceDriverList& current);
    void HandleRemovedDevices(const std::vector<std::string>& removed);
    void HandleAddedDevices(const std::vector<const CUSBDeviceDriver*>& added);
    void RemoveDevice(int slot);
    int FindSlotByPath(const std::string& path) const;
    // 0 identified, 1 held by another program, 2 failed; *openError (when given) is the
    // driver's error when the device could not be opened, else kErrSuccess.
    int QueryDeviceCapabilities(const std::string& path, const Driver::Guid& interfaceClass,
                                CUSBDeviceInfo& info, int* openError = nullptr);

    void RearmRead(int slot);
    void CancelPendingIo(CUSBDeviceSlot& slot);
    void CloseHandleAndDrain(CUSBDeviceSlot& slot);
    USBResult RegisterEvent(CUSBDeviceSlot& slot);
    USBResult UnregisterEvent(CUSBDeviceSlot& slot);
    bool WaitUntilWriteDone(CUSBDeviceSlot& slot, int timeoutMs);
    // GUI thread. Takes the write record of an open slot once the completion thread has handed
    // it back (waiting at most waitMs); throws XUSBException when the slot is not open or the
    // record is still held.
    CUSBDeviceSlot& ClaimWriteRecord(int slot, int waitMs);
    // GUI thread. Starts the write on the claimed record; on the driver's refusal hands the
    // record back and throws XUSBException with the driver's error.
    void StartDriverWrite(CUSBDeviceSlot& slot, const uint8_t* data, int length);

    void StartTransport();
    void StopTransport();
    void EventListenerThread();
    void IOCompletionThread();
    void ReadEventData(CUSBDeviceSlot& slot);
    void OnReadComplete(CUSBDeviceSlot& slot, const Platform::CompletionPacket& packet);
    void OnWriteComplete(CUSBDeviceSlot& slot, const Platform::CompletionPacket& packet);

    CUSBDeviceSlot* SlotAt(int slot) const;

    IFactoryCallback* m_factory;  // not owned
    CUSBDeviceDriverList m_known;
    std::unique_ptr<Platform::CCompletionPort> m_completionPort;
    std::vector<std::unique_ptr<CUSBDeviceSlot>> m_slots;
    const int m_slotCount;

    std::unique_ptr<Driver::CInstrumentDriver> m_driver;
    std::unique_ptr<Platform::CMessageWindow> m_window;
    std::unique_ptr<Platform::CPowerNotifier> m_power;
    std::unique_ptr<Platform::CSyncEvent> m_stopEvent;
    std::vector<std::unique_ptr<Platform::CSyncEvent>> m_slotEvents;
    std::thread m_listener;
    std::thread m_completion;
    // Wakes a GUI thread that waits for a slot's write record to be handed back.
    std::mutex m_writeDoneLock;
    std::condition_variable m_writeDone;
};

}  // namespace Fenwix::USB
