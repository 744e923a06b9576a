#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/SimOptions.h"
#include "sim/model/IInstrumentHost.h"
#include "sim/model/IInstrumentModel.h"
#include "sim/usb/TimerThread.h"
#include "sim/usb/UsbBus.h"

typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace Sim {

class CEventLog;

// Presents the instrument model as a USB device to unmodified libusb on an emulated bus (a
// umockdev testbed), at a port of its own: sysfs attributes and descriptors, and an ioctl handler that serves usbfs
// (SUBMITURB, REAPURB(NDELAY), DISCARDURB, claim/release, capabilities, control transfers).
//
// Readiness: libusb waits for usbfs completions with poll(POLLOUT). The device node is a
// FIFO kept full while nothing is reapable and drained when something is, so an idle
// client sleeps in poll instead of spinning on REAPURBNDELAY.
//
// Threads: usbfs requests arrive on umockdev's worker thread; latency, unplug and reboot
// run on this object's timer thread; Plug/Unplug may come from any thread. One lock guards
// the URB queues; the model is never called with that lock held.
class CUsbEmulation : public IInstrumentHost {
public:
    // instrument, log: not owned, outlive this object. The device takes the bus's next port;
    // the bus is shared with the other devices on it.
    CUsbEmulation(IInstrumentModel& instrument, CEventLog& log, const SimOptions& options,
                  std::shared_ptr<CUsbBus> bus);
    ~CUsbEmulation() override;
    CUsbEmulation(const CUsbEmulation&) = delete;
    CUsbEmulation& operator=(const CUsbEmulation&) = delete;

    void Plug();
    void Unplug();
    bool IsPlugged() const;
    // Completes the oldest pending interrupt IN URB of a connected client with `record`;
    // false when none is pending.
    bool SendInterrupt(const std::vector<std::uint8_t>& record);
    // The next `count` interrupt IN transfers (the pending one first) end with an error: a
    // stall, which also halts the endpoint until the host clears it, or a transmission
    // error (-EPROTO).
    void FailInterrupts(unsigned count, bool stall);
    // Answers the clear-halt requests the holdClearHalt fault held back, clearing their halts.
    void AnswerHeldClearHalts();
    std::string DevNode() const;
    std::string SysfsPath() const;
    const std::shared_ptr<CUsbBus>& Bus() const { return m_bus; }

    void SendFrame(const std::uint8_t* data, std::size_t length) override;
    void StallIn() override;
    void LeaveBus(bool returns) override;

private:
    // One device node's life on the bus: from Plug to Unplug.
    struct Generation {
        std::string devnode;   // "/dev/bus/usb/001/005"
        unsigned address = 0;
        int fifo = -1;         // our end of the readiness FIFO
        bool ready = false;
        bool gone = false;
        unsigned reapable = 0; // URBs of this generation waiting to be reaped
    };
    // A submitted URB: the client's request and our answer to it.
    struct Urb {
        UMockdevIoctlClient* client = nullptr;  // referenced
        UMockdevIoctlData* urb = nullptr;       // referenced
        Generation* generation = nullptr;
        std::vector<std::uint8_t> frame;        // bulk IN: the data to hand over at reaping
        std::size_t capacity = 0;               // bulk IN: the client's buffer length
        int status = 0;
        int actualLength = 0;
        bool inData = false;                    // frame goes into the client's buffer at reaping
    };
    struct Frame {
        std::vector<std::uint8_t> bytes;
        CTimerThread::Clock::time_point due;
        std::size_t sent = 0;  // packet mode: bytes already handed to the host
    };

    // Where umockdev's worker reaches this object: closed (target null) before the object
    // goes, while no request is being served. Lives as long as the ioctl handler.
    struct Gate {
        std::mutex mutex;
        CUsbEmulation* target = nullptr;
    };

    static int OnIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* gate);
    bool HandleIoctl(UMockdevIoctlClient* client);
    void Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    // Bulk OUT: hands what the transfer completes to the model; false when it stalled.
    bool Receive(const std::uint8_t* data, std::size_t length, bool zeroPacket);
    // Packet mode: the receives a transfer's packets complete (an empty one for a
    // zero-length packet that closes nothing).
    std::vector<std::vector<std::uint8_t>> ReceivePacketsLocked(const std::uint8_t* data, std::size_t length,
                                                                bool zeroPacket, std::size_t bufferSize);
    // Claim, detach and attach of the interface, and what GETDRIVER names.
    int ClaimLocked(unsigned int interface, bool detachDriver, IInstrumentModel::ClaimAnswer answer);
    void HandleDriverIoctl(UMockdevIoctlClient* client, unsigned long request, UMockdevIoctlData* arg, bool gone);
    void ClearHalt(UMockdevIoctlClient* client, UMockdevIoctlData* arg, bool gone);
    // Clears the endpoint's halt and completes the client's request.
    void FinishClearHalt(UMockdevIoctlClient* client, unsigned int endpoint);
    // Interrupt IN: ends the URB with the next injected failure, if one is due.
    bool FailInterruptLocked(Urb& urb);
    Generation* GenerationOf(UMockdevIoctlClient* client);
    // Drops the URBs of clients that closed the device, so their leftovers keep no node ready.
    void PurgeVanished();
    // Ends the client's pending bulk and interrupt URBs as killed (-ENOENT), reapable: what the
    // kernel does when a program releases the interface they belong to.
    void KillClientUrbsLocked(UMockdevIoctlClient* client);

    void MakeReapableLocked(Urb urb);
    void DeliverLocked();
    void DeliverPacketsLocked();
    // The first answer when it is due and a bulk IN URB waits; otherwise null (an answer not
    // yet due schedules the delivery).
    Frame* NextDueFrameLocked();
    void ScheduleDeliveryLocked(CTimerThread::Clock::time_point due);
    void SetReadyLocked(Generation& generation, bool ready);
    static void Release(Urb& urb);

    IInstrumentModel& m_instrument;
    CEventLog& m_log;
    SimOptions m_options;
    std::shared_ptr<CUsbBus> m_bus;
    UMockdevIoctlBase* m_handler = nullptr;
    Gate* m_gate = nullptr;  // owned by m_handler's signal connection
    unsigned m_port;         // on the bus's root hub
    std::string m_sysfsPath;

    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<Generation>> m_generations;  // the last is the current one
    bool m_plugged = false;
    std::deque<Urb> m_bulkIn;      // waiting for an answer frame
    std::deque<Urb> m_interrupt;   // interrupt records never come: pending until discarded
    std::deque<Urb> m_silentControl;  // control requests never answered (fault): likewise
    std::deque<Urb> m_stuck;       // cancelled but never given back (fault): until unplug or release
    std::deque<Urb> m_reapable;
    struct HeldClear {
        UMockdevIoctlClient* client;  // referenced; its request waits for the answer
        unsigned int endpoint;
    };
    std::deque<HeldClear> m_heldClears;  // clear-halt requests not answered yet (fault)
    std::deque<Frame> m_frames;    // answers waiting for a bulk IN URB (or their due time)
    std::vector<std::vector<std::uint8_t>> m_spare;  // frame storage to reuse
    bool m_deliveryScheduled = false;

    // Device state that a re-plug resets.
    std::vector<std::uint8_t> m_receive;  // packet mode: the bulk OUT receive in progress
    bool m_outHalted = false;
    bool m_inHalted = false;
    bool m_interruptHalted = false;
    unsigned m_interruptFailures = 0;  // injected failures still to come
    bool m_interruptStall = false;
    bool m_kernelDriverBound = false;
    unsigned m_claims = 0;
    const char* m_refusedBy = nullptr;  // what GETDRIVER names after a claim the model refused

    std::unique_ptr<CTimerThread> m_timer;  // stopped first in the destructor
};

}  // namespace Sim
