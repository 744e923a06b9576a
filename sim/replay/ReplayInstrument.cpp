/*
 * Walks a recorded list of steps with one cursor, m_next. A frame or control request from the host
 * is compared with the next host step; on a match, the instrument steps behind it are queued on
 * the timer, up to the next host step. Start queues the steps that come before the first request,
 * so it has to run before the host's traffic. Play later carries out a queued step as a bus
 * change, an interrupt record or a bulk IN answer. A mismatch, a request past the end or Stop sets
 * m_stopped, after which requests match nothing and queued steps do nothing.
 */
#include "sim/replay/ReplayInstrument.h"

#include <chrono>
#include <cstdio>

#include "sim/model/EventLog.h"
#include "sim/model/IInstrumentHost.h"
#include "sim/model/Instrument.h"
#include "sim/usb/TimerThread.h"

namespace Sim {

namespace {

constexpr std::uint32_t kReqXfrBegin = 2;
// MatchRunLocked adds this to a message's data length to get its frame length: 1000 data bytes
// make a frame of 1022.
constexpr std::uint32_t kDataOverhead = 22;  // header, length field, CRC
constexpr std::uint8_t kEndpointDescriptor = 5;
// An interrupt record waits for the host's read this long at most (its read restarts at once
// after each record, or a second after a failure), then is reported lost.
constexpr int kInterruptAttempts = 150;
// 150 tries with 149 pauses of 10 ms between them cover about 1.5 s, longer than the one-second
// pause above.
constexpr std::chrono::milliseconds kInterruptRetry{10};

// A value for a key=value report field: double-quoted, quotes made single.
std::string Quoted(std::string text)
{
    // An inner double quote would end the field early for whoever splits the log line.
    for (char& c : text)
        if (c == '"')
            c = '\'';
    return "\"" + text + "\"";
}

}  // namespace

// A speed of zero or less becomes 1.0, since recorded times are divided by it.
CReplayInstrument::CReplayInstrument(Recording recording, double speed, CEventLog& log,
                                     std::function<void(bool)> bus,
                                     std::function<bool(const std::vector<std::uint8_t>&)> interrupt)
    : m_recording(std::move(recording)),
      m_speed(speed > 0 ? speed : 1.0),
      m_log(log),
      m_bus(std::move(bus)),
      m_interrupt(std::move(interrupt)),
      m_timer(std::make_unique<CTimerThread>())
{
    // Reads the member, as the parameter has been moved from. m_device points into this vector,
    // which stays valid because m_recording is const.
    for (const RecordedStep& step : m_recording.steps) {
        if (step.Claimed())
            m_claims.push_back(step.result);
        // The first step that is not a departure supplies the ids until Play reaches an arrival.
        // The serial is looked for separately, as that step may have none.
        if (!m_device && step.kind == RecordedStep::Kind::Device && step.event != "leave")
            m_device = &step;
        if (m_serial.empty() && step.kind == RecordedStep::Kind::Device && !step.serial.empty())
            m_serial = step.serial;
    }
}

CReplayInstrument::~CReplayInstrument()
{
    // Joins the timer thread while the members its tasks use still exist; after Stop the pointer
    // is null and nothing happens.
    m_timer.reset();
}

std::uint16_t CReplayInstrument::BulkPacketSize(const Recording& recording)
{
    for (const RecordedStep& step : recording.steps) {
        if (step.kind != RecordedStep::Kind::Device || step.configDescriptor.empty())
            continue;
        const std::vector<std::uint8_t>& config = step.configDescriptor;
        // Byte 0 of a descriptor is its length and byte 1 its type. A length below 2 ends the
        // walk, as a zero would never advance; the bound keeps the seven bytes of an endpoint
        // descriptor inside the vector.
        for (std::size_t i = 0; i + 6 < config.size() && config[i] >= 2; i += config[i]) {
            // Bit 7 of the address clear means OUT, and 2 in the low attribute bits means bulk.
            // The size is little-endian in its low 11 bits: bytes 00 02 give 512, bytes 40 00 give
            // 64.
            if (config[i + 1] == kEndpointDescriptor && (config[i + 2] & 0x80) == 0 && (config[i + 3] & 3) == 2)
                return static_cast<std::uint16_t>((config[i + 4] | config[i + 5] << 8) & 0x7FF);
        }
    }
    return 512;
}

void CReplayInstrument::SetHost(IInstrumentHost* host)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_host = host;
}

// The lock is held throughout, so a task that is due at once waits in Play until m_next is
// settled.
void CReplayInstrument::Start()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.Add("event=replay-start steps=" + std::to_string(m_recording.steps.size()) + " tool=" +
              Quoted(m_recording.header.count("tool") ? m_recording.header.at("tool") : std::string()) +
              (m_recording.cutLine != 0 ? " cut-line=" + std::to_string(m_recording.cutLine) : std::string()));
    // The steps before the host's first request are timed from the start.
    const std::size_t first = NextHostStepLocked();
    for (std::size_t i = m_next; i < first; ++i) {
        const RecordedStep& step = m_recording.steps[i];
        const bool present = step.kind == RecordedStep::Kind::Device && step.event == "present";
        // At speed 2 a step recorded at 300 ms runs after 150 ms.
        const auto delay = std::chrono::duration<double, std::milli>(present ? 0.0 : step.ms / m_speed);
        m_timer->RunAfter(std::chrono::duration_cast<std::chrono::milliseconds>(delay), [this, i] { Play(i); });
    }
    m_next = first;
}

void CReplayInstrument::Finish()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t hostSteps = 0;
    // A data run is one step but many messages, and m_matched grows with each message, so the
    // total is summed from Requests() and is not the number of steps.
    for (const RecordedStep& step : m_recording.steps)
        hostSteps += step.Requests();
    m_log.Add("event=replay-summary matched=" + std::to_string(m_matched) + " of=" + std::to_string(hostSteps) +
              " stopped=" + (m_stopped ? "yes" : "no"));
}

void CReplayInstrument::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
    }
    // Outside the lock, because this joins the timer thread and a task there may be waiting for
    // m_mutex. With m_stopped set first, no request gets as far as using the null m_timer.
    m_timer.reset();
}

std::size_t CReplayInstrument::NextHostStepLocked() const
{
    std::size_t i = m_next;
    while (i < m_recording.steps.size() && !m_recording.steps[i].FromHost())
        ++i;
    return i;
}

// On success m_next stands just past the matched step, or still on an unfinished run. The caller
// must call ScheduleFollowingLocked before it lets go of the lock, or the next match would skip
// the instrument steps in between.
bool CReplayInstrument::MatchLocked(const RecordedStep& received, std::size_t& matched)
{
    if (m_stopped)
        return false;
    const std::size_t next = NextHostStepLocked();
    if (next == m_recording.steps.size()) {
        m_log.Add("event=replay-ended position=" + std::to_string(m_recording.steps.empty()
                                                                      ? 1
                                                                      : m_recording.steps.back().line + 1) +
                  " received=" + Quoted(received.Describe()));
        m_stopped = true;
        return false;
    }
    const RecordedStep& expected = m_recording.steps[next];
    matched = next;
    if (expected.kind == RecordedStep::Kind::DataRun)
        return MatchRunLocked(next, received);
    const bool same = expected.kind == received.kind &&
                      (expected.kind == RecordedStep::Kind::Control ? expected.setup == received.setup
                                                                     : SameFrame(expected, received));
    if (!same) {
        DivergedLocked(expected.line, expected.Describe(), received.Describe());
        return false;
    }
    ++m_matched;
    m_next = next + 1;
    return true;
}

// Builds the message the run should have at this point and compares it as an ordinary sent frame.
bool CReplayInstrument::MatchRunLocked(std::size_t index, const RecordedStep& received)
{
    const RecordedStep& run = m_recording.steps[index];
    const bool last = m_runDone + 1 == run.count;
    RecordedStep expected = run;
    expected.kind = RecordedStep::Kind::Send;
    // With offset 0, count 3, dataLength 1000 and lastLength 200, the third message (m_runDone 2)
    // is expected at offset 2000 with 200 bytes and a frame length of 222. The cast keeps the
    // product from wrapping at 32 bits.
    expected.offset = run.offset + static_cast<std::uint64_t>(m_runDone) * run.dataLength;
    expected.dataLength = last ? run.lastLength : run.dataLength;
    expected.length = expected.dataLength + kDataOverhead;
    expected.crc = received.crc;  // the run's CRC covers them all: checked with the last
    if (received.kind != RecordedStep::Kind::Send || !SameFrame(expected, received)) {
        DivergedLocked(run.line,
                       "IT CReqXfrData length=" + std::to_string(expected.length) + " offset=" +
                           std::to_string(expected.offset) + " data_length=" + std::to_string(expected.dataLength) +
                           " (message " + std::to_string(m_runDone + 1) + " of " + std::to_string(run.count) + ")",
                       received.Describe());
        return false;
    }
    m_runCrc = DataRunCrc(m_runCrc, received.crc);
    ++m_runDone;
    ++m_matched;
    // m_next stays on the run until its last message, which is how ScheduleFollowingLocked sees
    // that the run goes on.
    if (!last)
        return true;
    // A wrong CRC in an earlier message shows up only here, as the recording keeps one CRC for the
    // run.
    if (m_runCrc != run.crc) {
        RecordedStep sent = run;
        sent.crc = m_runCrc;
        DivergedLocked(run.line, run.Describe(), sent.Describe());
        return false;
    }
    m_runDone = 0;
    m_runCrc = 0xFFFF;
    m_next = index + 1;
    return true;
}

void CReplayInstrument::DivergedLocked(std::size_t line, const std::string& expected, const std::string& received)
{
    m_log.Add("event=replay-diverged position=" + std::to_string(line) + " expected=" + Quoted(expected) +
              " received=" + Quoted(received));
    // Steps already queued find this flag in Play and do nothing.
    m_stopped = true;
}

void CReplayInstrument::ScheduleFollowingLocked(std::size_t from)
{
    const RecordedStep& step = m_recording.steps[from];
    if (step.kind == RecordedStep::Kind::DataRun) {
        // Each message of a run has its acknowledgement; the steps after the run follow its last.
        m_timer->RunAfter(std::chrono::milliseconds(static_cast<long long>(step.ackMs / m_speed)),
                          [this, from] { Play(from); });
        // Still inside the run: only the acknowledgement is due.
        if (m_next == from)
            return;
    }
    const std::size_t until = NextHostStepLocked();
    // Delays after a run count from its last message, not from its start.
    const double base = step.kind == RecordedStep::Kind::DataRun ? step.lastMs : step.ms;
    for (std::size_t i = m_next; i < until; ++i) {
        // A request at 1200 ms and its answer at 1230 ms give 15 ms at speed 2. A negative
        // difference is played at once.
        const double delay = (m_recording.steps[i].ms - base) / m_speed;
        m_timer->RunAfter(std::chrono::milliseconds(static_cast<long long>(delay > 0 ? delay : 0)),
                          [this, i] { Play(i); });
    }
    // Moves past the queued steps, so that none is queued twice.
    m_next = until;
}

// Runs on the timer thread. The step can be read before locking, since the recording is const.
void CReplayInstrument::Play(std::size_t index, unsigned attempt)
{
    const RecordedStep& step = m_recording.steps[index];
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_stopped)
        return;
    if (step.kind == RecordedStep::Kind::Device) {
        // Set before the bus call, so that a plug reads the ids and descriptors of the arriving
        // device. A departure keeps the last device's.
        if (step.event != "leave")
            m_device = &step;
        // The id and descriptor getters lock m_mutex, so a callback that plugs the device would
        // deadlock if it were still held.
        lock.unlock();
        m_bus(step.event != "leave");
        return;
    }
    if (step.kind == RecordedStep::Kind::Interrupt) {
        lock.unlock();
        if (m_interrupt(step.data))
            return;
        lock.lock();
        // Stop sets m_stopped under the lock before it ends the timer.
        if (m_stopped)
            return;
        // Attempts count from 0, so the record is given up after attempt 149.
        if (attempt + 1 < kInterruptAttempts)
            m_timer->RunAfter(kInterruptRetry, [this, index, attempt] { Play(index, attempt + 1); });
        else
            m_log.Add("event=replay-interrupt-lost position=" + std::to_string(step.line));
        return;
    }
    // Other kinds need no action here; a stalled write, for one, was already reported by
    // HandleFrame.
    if ((step.kind != RecordedStep::Kind::Receive && step.kind != RecordedStep::Kind::DataRun) || !m_host)
        return;
    if (step.result == "ok")
        m_host->SendFrame(step.frame.data(), step.frame.size());
    else if (step.result == "stall")
        m_host->StallIn();
    // A read that failed because the device left: the recorded departure does it.
}

bool CReplayInstrument::HandleFrame(const std::uint8_t* data, std::size_t length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Described with the offset before this frame, then the offset moves on: data messages of 1000
    // bytes stand at 0, 1000 and 2000, until a new transfer starts again from 0.
    const RecordedStep sent = DescribeSentFrame(data, length, m_offset);
    if (sent.isFrame && sent.protocol == kProtocolIT && sent.message == kReqXfrBegin)
        m_offset = 0;
    if (sent.isData)
        m_offset += sent.dataLength;
    std::size_t matched = 0;
    if (!MatchLocked(sent, matched))
        return true;  // taken, never answered
    // A write the instrument stalled has its failure right after it.
    const std::size_t next = m_next;
    // Looked at before ScheduleFollowingLocked, which moves m_next past the failure.
    const bool stalled = next < m_recording.steps.size() &&
                         m_recording.steps[next].kind == RecordedStep::Kind::SendResult &&
                         m_recording.steps[next].result == "stall";
    ScheduleFollowingLocked(matched);
    return !stalled;
}

IInstrumentModel::ControlResult CReplayInstrument::Control(const SetupPacket& setup, std::vector<std::uint8_t>& out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    RecordedStep received;
    received.kind = RecordedStep::Kind::Control;
    // Puts the SETUP packet back into its eight wire bytes, low byte first, as the recording holds
    // it: a value of 0x0100 becomes 00 01.
    received.setup = {setup.requestType, setup.request, static_cast<std::uint8_t>(setup.value & 0xFF),
                      static_cast<std::uint8_t>(setup.value >> 8), static_cast<std::uint8_t>(setup.index & 0xFF),
                      static_cast<std::uint8_t>(setup.index >> 8), static_cast<std::uint8_t>(setup.length & 0xFF),
                      static_cast<std::uint8_t>(setup.length >> 8)};
    std::size_t matched = 0;
    if (!MatchLocked(received, matched))
        return ControlResult::Unanswered;
    const RecordedStep& step = m_recording.steps[matched];
    ScheduleFollowingLocked(matched);
    if (step.result == "stall")
        return ControlResult::Stalled;
    // A recorded timeout still counts as a match, so the replay goes on with the next step.
    if (step.result == "timeout")
        return ControlResult::Unanswered;
    out = step.data;
    return ControlResult::Answered;
}

// Claims have their own counter and leave m_next alone, so their order relative to the requests is
// not checked.
IInstrumentModel::ClaimAnswer CReplayInstrument::Claim()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Claims beyond the recorded ones are accepted, as the instrument itself does.
    const std::string result = m_claimed < m_claims.size() ? m_claims[m_claimed] : "ok";
    ++m_claimed;
    if (result == "busy")
        return ClaimAnswer::HeldByOther;
    return result == "kernel-driver" ? ClaimAnswer::KernelDriver : ClaimAnswer::Accept;
}

std::uint16_t CReplayInstrument::VendorId() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Zero when the recording has no arriving device.
    return m_device ? m_device->vendorId : 0;
}

std::uint16_t CReplayInstrument::ProductId() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_device ? m_device->productId : 0;
}

std::string CReplayInstrument::SerialNumber() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_serial;
}

std::vector<std::uint8_t> CReplayInstrument::SysfsDescriptors() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_device)
        return {};
    // The device descriptor comes first and the configuration follows, as in the kernel's sysfs
    // descriptors file.
    std::vector<std::uint8_t> out = m_device->deviceDescriptor;
    out.insert(out.end(), m_device->configDescriptor.begin(), m_device->configDescriptor.end());
    return out;
}

std::uint32_t CReplayInstrument::MessageSize() const
{
    // Only packet mode asks, and a replay carries whole frames.
    return 49152;
}

}  // namespace Sim
