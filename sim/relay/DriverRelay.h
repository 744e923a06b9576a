#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "sim/SimOptions.h"
#include "sim/model/IInstrumentHost.h"
#include "sim/model/IInstrumentModel.h"
#include "sim/usb/TimerThread.h"

namespace Sim {

class CEventLog;

// Presents the instrument model to the programs on Windows (under wine) through the stand-in
// kernel driver (sim/windriver): the driver relays every request of the host to this object
// over its control device, and this object answers from the model, as the USB emulation does
// on Linux. The host sees the maker's request table and bulk pipes:
//
// | host request                 | answered with                                          |
// |------------------------------|--------------------------------------------------------|
// | GET_DRIVER_ID, GET_*_INDEX, GET_INTERFACE_NUMBER | the driver's text; the descriptors' fields |
// | CONTROL_IN                   | the model's data stage; a stall as "not supported"     |
// | REGISTER/UNREGISTER_EVENT, READ_EVENT_DATA | the interrupt records SendInterrupt queued |
// | WriteFile                    | the frame to the model; a stall as a broken pipe       |
// | ReadFile                     | the model's next answer frame, when there is one       |
//
// Leaving the bus (unplug, reboot) disables the driver's interface: the host's pending
// requests fail as "device not connected", and the system tells its windows.
//
// Threads: one reader thread takes the driver's messages; latency, unplug and reboot run on
// this object's timer thread. The model is never called with this object's lock held.
// Errors: the constructor throws std::runtime_error when the driver's control device cannot be
// opened (the driver is not installed, or another simulator holds it).
class CDriverRelay : public IInstrumentHost {
public:
    // instrument, log: not owned, outlive this object.
    CDriverRelay(IInstrumentModel& instrument, CEventLog& log, const SimOptions& options);
    ~CDriverRelay() override;
    CDriverRelay(const CDriverRelay&) = delete;
    CDriverRelay& operator=(const CDriverRelay&) = delete;

    void Plug();
    void Unplug();
    bool IsPlugged() const;
    // Queues an interrupt record and sets the host's event; false when off the bus.
    bool SendInterrupt(const std::vector<std::uint8_t>& record);

    void SendFrame(const std::uint8_t* data, std::size_t length) override;
    void StallIn() override;
    void LeaveBus(bool returns) override;

private:
    struct Read {
        unsigned id;
        std::uint32_t capacity;
    };

    void Loop();
    void Handle(const std::uint8_t* message, std::size_t size);
    void HandleIoControl(unsigned id, bool allowed, std::uint32_t code, const std::uint8_t* in, std::uint32_t inSize,
                         std::uint32_t capacity);
    void HandleWrite(unsigned id, bool allowed, const std::uint8_t* data, std::uint32_t length);
    // Hands waiting frames to waiting reads, in order.
    void Deliver();
    void QueueFrame(std::vector<std::uint8_t> frame);
    // One request of the driver's control device, waited for.
    bool Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned);
    bool Complete(unsigned id, long status, const void* data = nullptr, std::size_t length = 0);
    bool Signal();

    IInstrumentModel& m_instrument;
    CEventLog& m_log;
    SimOptions m_options;
    HANDLE m_control = INVALID_HANDLE_VALUE;
    HANDLE m_stop = nullptr;

    mutable std::mutex m_mutex;
    bool m_plugged = false;
    std::set<unsigned> m_refused;                // host handles whose claim the model refused
    std::deque<Read> m_reads;                    // the host's reads waiting for a frame
    std::deque<std::vector<std::uint8_t>> m_frames;   // answers waiting for a read
    std::deque<std::vector<std::uint8_t>> m_records;  // interrupt records waiting
    bool m_stallIn = false;                      // the next read fails as a stall
    std::mutex m_deliverMutex;                   // one delivery at a time keeps the frames in order

    std::unique_ptr<CTimerThread> m_timer;
    std::thread m_reader;  // last: starts once the members above exist
};

}  // namespace Sim
