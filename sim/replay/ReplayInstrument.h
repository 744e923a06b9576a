#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/model/IInstrumentModel.h"
#include "sim/replay/Recording.h"

namespace Sim {

class CEventLog;
class CTimerThread;

// A recorded instrument played back: it looks as recorded (descriptors, strings, message
// size) and answers each request the host makes with the recorded answer, in the recorded
// order and after the recorded delay (divided by `speed`), leaving and coming back on the bus
// and failing (stall, no answer) where the recording did.
//
// Requests are matched one by one against what the recording has next: a control request by
// its SETUP packet, a frame by message, body and CRC, a data frame by length, offset and CRC
// (within a recorded run of data messages by length and offset, and the run's CRC at its last
// message). The host's claims of the interface are answered as the recorded opens were, in
// order; recorded interrupt records are sent when their time comes.
// When the host sends anything else, or more than the recording holds, the replay logs
// event=replay-diverged (position: the file's line; expected; received) or
// event=replay-ended, and from then on answers nothing, as a silent instrument.
//
// Threads: the USB emulation calls in on its threads; the recorded departures, returns and
// answers run on this object's timer thread. One lock guards the position; `bus` is called
// without it, the host's SendFrame and StallIn with it (they only queue work).
class CReplayInstrument : public IInstrumentModel {
public:
    // bus(true) puts the device on the bus, bus(false) takes it off; interrupt(record) hands
    // the host an interrupt record, false when it has no read waiting. Both are called on the
    // timer thread, never with this object's lock held. log: not owned, outlives this object.
    CReplayInstrument(Recording recording, double speed, CEventLog& log, std::function<void(bool)> bus,
                      std::function<bool(const std::vector<std::uint8_t>&)> interrupt);
    ~CReplayInstrument() override;
    CReplayInstrument(const CReplayInstrument&) = delete;
    CReplayInstrument& operator=(const CReplayInstrument&) = delete;

    // Plays the steps before the host's first request: the instrument present at the start is
    // plugged at once, a later arrival after its recorded time.
    void Start();
    // Logs event=replay-summary: how far the replay came.
    void Finish();
    // Ends the replay: no step plays and nothing is answered any more. Waits for a step
    // that is playing now; not on the timer thread.
    void Stop();

    // wMaxPacketSize of the recorded device's first bulk OUT endpoint (512 when none).
    static std::uint16_t BulkPacketSize(const Recording& recording);

    void SetHost(IInstrumentHost* host) override;
    bool HandleFrame(const std::uint8_t* data, std::size_t length) override;
    ControlResult Control(const SetupPacket& setup, std::vector<std::uint8_t>& out) override;
    ClaimAnswer Claim() override;
    void FinishReboot() override {}
    std::uint16_t VendorId() const override;
    std::uint16_t ProductId() const override;
    std::string SerialNumber() const override;
    std::vector<std::uint8_t> SysfsDescriptors() const override;
    std::uint32_t MessageSize() const override;

private:
    // Under m_mutex: the next step the host must make, or steps.size().
    std::size_t NextHostStepLocked() const;
    // Under m_mutex: matches what the host did against the next host step; true and the
    // step's index in `matched` when they agree, else logs the divergence and stops.
    bool MatchLocked(const RecordedStep& received, std::size_t& matched);
    // Under m_mutex: the same for the next message of the data run at `index`; the run is
    // matched (m_next moves on) with its last message.
    bool MatchRunLocked(std::size_t index, const RecordedStep& received);
    // Under m_mutex: logs event=replay-diverged and stops.
    void DivergedLocked(std::size_t line, const std::string& expected, const std::string& received);
    // Under m_mutex: schedules the instrument's steps that follow step `from` (up to the next
    // host step), each after its recorded delay since `from`.
    void ScheduleFollowingLocked(std::size_t from);
    void Play(std::size_t index, unsigned attempt = 0);

    const Recording m_recording;
    const double m_speed;
    CEventLog& m_log;
    const std::function<void(bool)> m_bus;
    const std::function<bool(const std::vector<std::uint8_t>&)> m_interrupt;
    std::vector<std::string> m_claims;  // the result of each recorded claim, in order

    mutable std::mutex m_mutex;
    IInstrumentHost* m_host = nullptr;  // not owned
    std::size_t m_next = 0;             // the first step not yet matched or scheduled
    std::size_t m_matched = 0;          // host steps matched
    bool m_stopped = false;             // diverged or ended: nothing more is answered
    const RecordedStep* m_device = nullptr;  // the device on the bus (or last there)
    std::string m_serial;
    std::uint64_t m_offset = 0;         // bytes of data sent since the last transfer began
    std::size_t m_claimed = 0;          // claims the host has made
    std::uint32_t m_runDone = 0;        // messages of the data run at m_next matched so far
    std::uint16_t m_runCrc = 0xFFFF;    // DataRunCrc over them

    std::unique_ptr<CTimerThread> m_timer;  // last: stopped first; null after Stop
};

}  // namespace Sim
