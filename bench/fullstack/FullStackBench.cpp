// The transfer of an 8 MB image through the full stack (engine, transfer client, USB port,
// stream, manager with its threads, driver) against the raw link: the same bulk writes sent
// through the driver alone, each request waiting for its answer, on a fresh simulated
// instrument of the same kind, alternating with the full stack in the same run.
//
// For 4 KB and 48 KB messages, with and without the instrument's display, each round:
//   - the full stack transfers the image; the instrument's event log gives the writes it
//     received between CReqXfrBegin and CReqXfrEnd (data and display progress) and the times of
//     those two requests;
//   - the raw link replays exactly those writes; its time is taken the same way.
// Reported: both times and their ratio, bulk writes per transfer, and host CPU per MB of the
// tool's own threads (the GUI thread and the usb-* threads; the simulator's threads are left
// out) beside the whole process's.
// Then one whole update from the instrument's OS, with its display, at the simulator's default
// delays, from the press of Update to the verified version, split by phase.
//
// Runs under umockdev's preload (re-executes itself):
//   <build>/bench/fullstack/bench_fullstack [rounds [message size]]
// (default 3 rounds, 4096 and 49152 bytes)
//   <build>/bench/fullstack/bench_fullstack record [rounds]
// instead compares the full stack's transfer (48 KB messages, with the display) without and
// with a recording of the exchange (--record), each first in every other round, and reports the
// recording's size and the recorder's own work per line as a share of the transfer.
#include <dirent.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>

#include "EventLoop.h"
#include "Frames.h"
#include "core/Checksum.h"
#include "driver/ExchangeRecorder.h"
#include "driver/InstrumentDriver.h"
#include "driver/IoControl.h"
#include "host/PortUSB.h"
#include "osimage/OsImageBuilder.h"
#include "platform/CompletionPort.h"
#include "platform/Error.h"
#include "platform/Overlapped.h"
#include "protocol/it/ITTransfer.h"
#include "protocol/ui/UIMessages.h"
#include "sim/SimulatedInstrument.h"
#include "update/IProgress.h"
#include "update/IUpdateDone.h"
#include "update/UpdateEngine.h"
#include "usb/Factory.h"

namespace {

using Clock = std::chrono::steady_clock;
using TestSupport::Frame;

constexpr std::uint32_t kImageSize = 8u * 1024 * 1024;
constexpr std::uint32_t kFlashSize = 16u * 1024 * 1024;
constexpr double kMB = 1024.0 * 1024.0;

class CBenchApp : public wxAppConsole, public IUpdateDone
{
public:
    void UpdateDone() override { done = true; }
    void UpdateFailed(UpdateFailure) override { done = true; }
    // Makes loop the application's main loop, so events posted from other threads wake it at
    // once, as in the tool (a console test loop is otherwise only polled).
    void AdoptLoop(wxEventLoopBase* loop) { m_mainLoop = loop; }
    bool done = false;
};

CBenchApp& App()
{
    return dynamic_cast<CBenchApp&>(*wxAppConsole::GetInstance());
}

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// CPU seconds of the whole process, and of the tool's own threads: the GUI (main) thread and
// the transport's, which name themselves usb-*. The rest belongs to the simulated instrument
// and its USB emulation.
struct Cpu {
    double process = 0, tool = 0;
};

Cpu CpuNow()
{
    Cpu cpu;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    cpu.process = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    const std::string main = std::to_string(getpid());
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return cpu;
    while (const dirent* entry = readdir(tasks)) {
        const std::string tid = entry->d_name;
        if (tid == "." || tid == "..")
            continue;
        std::string name;
        std::getline(std::ifstream("/proc/self/task/" + tid + "/comm"), name);
        if (tid != main && name.rfind("usb-", 0) != 0)
            continue;
        // The thread's CPU clock, as the C library's pthread_getcpuclockid makes it from a
        // thread id (per-thread, scheduler time): nanoseconds rather than /proc's ticks.
        const auto clock = static_cast<clockid_t>((~static_cast<unsigned>(std::stoi(tid)) << 3) | 6);
        timespec used{};
        if (clock_gettime(clock, &used) == 0)
            cpu.tool += static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
    }
    closedir(tasks);
    return cpu;
}

Cpu operator-(const Cpu& a, const Cpu& b)
{
    return {a.process - b.process, a.tool - b.tool};
}

// Watches the instrument's event lines as they are logged: the times of the first line that
// starts with each of the given prefixes.
class CEventClock
{
public:
    explicit CEventClock(std::vector<std::string> prefixes) : m_prefixes(std::move(prefixes)) {}

    void OnEvent(const std::string& line)
    {
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> guard(m_lock);
        for (const std::string& prefix : m_prefixes)
            if (m_at.find(prefix) == m_at.end() && line.rfind(prefix, 0) == 0)
                m_at[prefix] = now;
    }
    // The time of the first line with this prefix; a zero time point when none came.
    Clock::time_point At(const std::string& prefix) const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto it = m_at.find(prefix);
        return it == m_at.end() ? Clock::time_point{} : it->second;
    }
    void Reset()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_at.clear();
    }

private:
    const std::vector<std::string> m_prefixes;
    mutable std::mutex m_lock;
    std::map<std::string, Clock::time_point> m_at;
};

const char* const kXfrBegin = "event=xfr-begin ";
const char* const kXfrEnd = "event=xfr-end ";

// Timestamps the steps the window would show, and the tool's CPU at the transfer's ends.
class CTimedProgress : public IProgress
{
public:
    void SetPercent(std::int32_t) override {}
    void ShowMessage(const wxString& text) override { Mark(text); }
    void ShowStatus(const wxString& text) override { Mark(text); }
    void ShowImageVersion(const wxString&) override {}
    void EnableUpdate(bool enable) override { enabled = enable; }

    Clock::time_point At(const std::string& text) const
    {
        const auto it = m_at.find(text);
        return it == m_at.end() ? Clock::time_point{} : it->second;
    }

    std::string last;
    bool enabled = false;
    Cpu cpuAtSending, cpuAtRestarting;

private:
    void Mark(const wxString& text)
    {
        last = text.utf8_string();
        m_at.emplace(last, Clock::now());
        if (last == "Sending update...")
            cpuAtSending = CpuNow();
        else if (last == "Restarting...")
            cpuAtRestarting = CpuNow();
    }

    std::map<std::string, Clock::time_point> m_at;
};

// The tool's stack as its window builds it, carrying the image; the window is a plain handler.
struct CTool {
    explicit CTool(const std::vector<std::uint8_t>& image)
    {
        engine.LoadResourceImage(image.data(), static_cast<std::uint32_t>(image.size()));
    }

    CTimedProgress progress;
    wxEvtHandler window;
    Fenwix::USB::CFactory factory{&window, -1};
    Fenwix::Port::CPortUSB port{&factory, Fenwix::USB::USBDeviceFilter(11, 0), &window, false};
    CUpdateEngine engine{&progress, &port};
};

Sim::SimOptions TransferOptions(std::uint32_t messageSize, bool display)
{
    Sim::SimOptions options;
    options.faults.noDisplay = !display;
    options.initialMode = Sim::ImageType::UpdateProgram;
    options.initialFlashBlank = true;
    options.flashSize = kFlashSize;
    options.messageSize = messageSize;
    options.rebootTime = std::chrono::milliseconds(100);
    return options;
}

// One bulk write of the transfer as the instrument logged it.
struct Write {
    enum class Kind { Data, Progress, Other } kind;
    std::uint32_t value = 0, flag = 0;  // Progress
    std::uint32_t length = 0;           // Data
};

std::uint32_t Key(const std::string& line, const std::string& key)
{
    const std::size_t at = line.find(" " + key + "=");
    return at == std::string::npos ? 0 : static_cast<std::uint32_t>(std::stoul(line.substr(at + key.size() + 2)));
}

// The writes between CReqXfrBegin and CReqXfrEnd (both left out); empty when the log holds no
// whole transfer.
std::vector<Write> WritesOfTheTransfer(const std::vector<std::string>& events)
{
    std::vector<Write> writes;
    bool inside = false;
    for (const std::string& line : events) {
        if (line.rfind(kXfrBegin, 0) == 0) {
            inside = true;
            writes.clear();
        } else if (line.rfind(kXfrEnd, 0) == 0) {
            if (inside)
                return writes;
        } else if (!inside) {
        } else if (line.rfind("event=xfr-data ", 0) == 0) {
            writes.push_back({Write::Kind::Data, 0, 0, Key(line, "length")});
        } else if (line.rfind("event=display-progress ", 0) == 0) {
            writes.push_back({Write::Kind::Progress, Key(line, "value"), Key(line, "flag"), 0});
        } else if (line.rfind("event=request ", 0) == 0) {
            // A display value and CReqXfrEnd have lines of their own.
            const std::uint32_t protocol = Key(line, "protocol"), message = Key(line, "message");
            if (!(protocol == Sim::kProtocolUI && message == Quorl::Protocol::UI::CReqProgress::kId) &&
                !(protocol == Sim::kProtocolIT && message == Quorl::Protocol::IT::CReqXfrEnd::kId))
                writes.push_back({Write::Kind::Other, 0, 0, Key(line, "length")});
        }
    }
    return {};
}

struct Measure {
    bool ok = false;
    std::string failure;
    double seconds = 0;       // the instrument's CReqXfrBegin to its CReqXfrEnd
    Cpu cpu;                  // over the same stretch, seen from the host
    std::size_t writes = 0;   // bulk writes from CReqXfrBegin to CReqXfrEnd, both included
    std::vector<Write> sequence;
};

Measure FullStack(const std::vector<std::uint8_t>& image, std::uint32_t messageSize, bool display)
{
    Measure result;
    Sim::SimOptions options = TransferOptions(messageSize, display);
    CEventClock clock({kXfrBegin, kXfrEnd});
    options.onEvent = [&clock](const std::string& line) { clock.OnEvent(line); };
    Sim::CSimulatedInstrument sim(options);
    CTool tool(image);
    CTimedProgress& progress = tool.progress;
    CUpdateEngine& engine = tool.engine;
    if (!TestSupport::RunUntil([&] { return progress.enabled; }, 10000)) {
        result.failure = "no connection: " + progress.last;
        return result;
    }
    App().done = false;
    engine.ProcessFile(image.data(), static_cast<std::uint32_t>(image.size()));
    TestSupport::RunUntil([] { return App().done; }, 600000);
    if (!App().done) {
        result.failure = "update failed: " + progress.last;
        return result;
    }
    result.seconds = Seconds(clock.At(kXfrEnd) - clock.At(kXfrBegin));
    result.cpu = progress.cpuAtRestarting - progress.cpuAtSending;
    result.sequence = WritesOfTheTransfer(sim.Events());
    result.writes = result.sequence.size() + 2;
    result.ok = !result.sequence.empty();
    if (!result.ok)
        result.failure = "no transfer in the instrument's log";
    return result;
}

// The driver alone on the first instrument interface: writes a frame, and reads the answer
// when one is due.
class CRawLink
{
public:
    CRawLink() : m_answer(Driver::kMaxFrameSize)
    {
        std::vector<std::string> paths;
        m_ok = m_driver.ListInterfaces(Driver::kClassGenericDriver, &paths) == Platform::kErrSuccess &&
               !paths.empty() &&
               m_driver.OpenDevice(paths.front(), Driver::OpenMode::Transfer, &m_handle) == Platform::kErrSuccess &&
               m_driver.AssociateCompletionPort(m_handle, &m_port, 0) == Platform::kErrSuccess;
    }
    ~CRawLink()
    {
        if (m_handle != Driver::kInvalidHandle)
            m_driver.CloseHandle(m_handle);
    }
    CRawLink(const CRawLink&) = delete;
    CRawLink& operator=(const CRawLink&) = delete;

    bool Ok() const { return m_ok; }

    // Sends the frame; with answered, also reads the instrument's answer. False on any failure.
    bool Send(const Frame& frame, bool answered)
    {
        if (!m_ok)
            return false;
        if (answered &&
            m_driver.ReadAsync(m_handle, m_answer.data(), Driver::kMaxFrameSize, &m_read) != Platform::kErrIoPending)
            return m_ok = false;
        if (m_driver.WriteAsync(m_handle, frame.data(), static_cast<std::uint32_t>(frame.size()), &m_write) !=
            Platform::kErrIoPending)
            return m_ok = false;
        for (int i = answered ? 2 : 1; i > 0; --i) {
            Platform::CompletionPacket packet;
            if (m_port.Get(&packet, 5000) != Platform::kErrSuccess || packet.error != Platform::kErrSuccess)
                return m_ok = false;
        }
        return true;
    }

private:
    Driver::CInstrumentDriver m_driver;
    Platform::CCompletionPort m_port;
    Driver::DeviceHandle m_handle = Driver::kInvalidHandle;
    Platform::COverlapped m_read, m_write;
    std::vector<std::uint8_t> m_answer;
    bool m_ok = false;
};

// The writes the full stack sent, replayed through the driver on a fresh instrument: the
// display taken, CReqXfrBegin, the sequence (each data request waiting for its
// acknowledgement), CReqXfrEnd.
Measure RawLink(const std::vector<std::uint8_t>& image, std::uint32_t messageSize, bool display,
                const std::vector<Write>& sequence)
{
    Measure result;
    Sim::SimOptions options = TransferOptions(messageSize, display);
    CEventClock clock({kXfrBegin, kXfrEnd});
    options.onEvent = [&clock](const std::string& line) { clock.OnEvent(line); };
    Sim::CSimulatedInstrument sim(options);

    // Built beforehand: the raw link spends nothing on framing.
    std::vector<std::pair<Frame, bool>> frames;
    std::uint32_t offset = 0;
    for (const Write& write : sequence) {
        if (write.kind == Write::Kind::Data) {
            const std::uint32_t length = std::min<std::uint32_t>(write.length, static_cast<std::uint32_t>(image.size()) - offset);
            frames.emplace_back(TestSupport::Frames::ReqXfrData(image.data() + offset, length), true);
            offset += length;
        } else if (write.kind == Write::Kind::Progress) {
            frames.emplace_back(TestSupport::Frames::UIReqProgress(write.flag, write.value), false);
        } else {
            result.failure = "the full stack sent a write the raw link cannot replay";
            return result;
        }
    }
    CRawLink link;
    if (display && !link.Send(TestSupport::Frames::UIReqBegin(), true)) {
        result.failure = "raw link: the display refused";
        return result;
    }
    const Cpu before = CpuNow();
    bool ok = link.Send(TestSupport::Frames::ReqXfrBegin(options.flashAddress, static_cast<std::uint32_t>(image.size())), true);
    for (const auto& [frame, answered] : frames)
        ok = ok && link.Send(frame, answered);
    ok = ok && link.Send(TestSupport::Frames::ReqXfrEnd(Quorl::Sum16(image.data(), image.size(), 0)), true);
    result.cpu = CpuNow() - before;
    const int end = ok ? sim.WaitForEvent(kXfrEnd, std::chrono::seconds(5)) : -1;
    if (end < 0 || sim.Events()[static_cast<std::size_t>(end)].find(" status=0") == std::string::npos) {
        result.failure = "raw link: an exchange failed or the instrument refused the image";
        return result;
    }
    result.seconds = Seconds(clock.At(kXfrEnd) - clock.At(kXfrBegin));
    result.sequence = WritesOfTheTransfer(sim.Events());
    result.writes = result.sequence.size() + 2;
    result.ok = true;
    return result;
}

struct Row {
    std::uint32_t messageSize;
    bool display;
    std::vector<double> ratio, fullSeconds, rawSeconds, fullToolCpu, fullCpu, rawToolCpu;
    std::size_t fullWrites = 0, rawWrites = 0;
};

void Range(const char* label, std::vector<double> values, const char* unit, double scale = 1)
{
    std::sort(values.begin(), values.end());
    const double median = values[values.size() / 2];
    std::printf("  %-34s %8.3f .. %8.3f (median %8.3f) %s\n", label, values.front() * scale, values.back() * scale,
                median * scale, unit);
}

void TransferTable(const std::vector<std::uint8_t>& image, int rounds, const std::vector<std::uint32_t>& messageSizes)
{
    const double mb = static_cast<double>(image.size()) / kMB;
    std::printf("Transfer of a %.2f MB image, %d rounds, full stack and raw link alternating\n", mb, rounds);
    std::vector<Row> rows;
    for (std::uint32_t messageSize : messageSizes)
        for (bool display : {false, true})
            rows.push_back({messageSize, display, {}, {}, {}, {}, {}, {}});
    for (int round = 1; round <= rounds; ++round) {
        for (Row& row : rows) {
            const Measure full = FullStack(image, row.messageSize, row.display);
            const Measure raw = full.ok ? RawLink(image, row.messageSize, row.display, full.sequence) : Measure{};
            if (!full.ok || !raw.ok) {
                std::printf("  round %d, %u bytes, display %s: FAILED: %s\n", round, row.messageSize,
                            row.display ? "on" : "off", (full.ok ? raw.failure : full.failure).c_str());
                continue;
            }
            std::printf("  round %d  %5u bytes  display %-3s  raw %7.3f s  full %7.3f s  ratio %5.3f  writes %zu/%zu\n",
                        round, row.messageSize, row.display ? "on" : "off", raw.seconds, full.seconds,
                        raw.seconds / full.seconds, full.writes, raw.writes);
            std::fflush(stdout);
            row.ratio.push_back(raw.seconds / full.seconds);
            row.fullSeconds.push_back(full.seconds);
            row.rawSeconds.push_back(raw.seconds);
            row.fullToolCpu.push_back(full.cpu.tool / mb);
            row.fullCpu.push_back(full.cpu.process / mb);
            row.rawToolCpu.push_back(raw.cpu.tool / mb);
            row.fullWrites = full.writes;
            row.rawWrites = raw.writes;
        }
    }
    std::printf("\n");
    for (const Row& row : rows) {
        std::printf("%u-byte messages, %s the instrument's display:\n", row.messageSize, row.display ? "with" : "without");
        if (row.ratio.empty()) {
            std::printf("  no successful round\n");
            continue;
        }
        Range("ratio raw / full stack, per round", row.ratio, "");
        std::printf("  %-34s %8.3f\n", "ratio of the best times",
                    *std::min_element(row.rawSeconds.begin(), row.rawSeconds.end()) /
                        *std::min_element(row.fullSeconds.begin(), row.fullSeconds.end()));
        Range("raw link", row.rawSeconds, "s");
        Range("full stack", row.fullSeconds, "s");
        Range("full stack, tool threads CPU", row.fullToolCpu, "ms/MB", 1000);
        Range("full stack, whole process CPU", row.fullCpu, "ms/MB", 1000);
        Range("raw link, tool threads CPU", row.rawToolCpu, "ms/MB", 1000);
        std::printf("  %-34s %zu (raw link %zu)\n", "bulk writes per transfer", row.fullWrites, row.rawWrites);
    }
    for (std::size_t i = 0; i + 1 < rows.size(); i += 2)
        if (rows[i].fullWrites && rows[i + 1].fullWrites)
            std::printf("%u-byte messages: the display adds %.1f %% bulk writes\n", rows[i].messageSize,
                        100.0 * (static_cast<double>(rows[i + 1].fullWrites) / static_cast<double>(rows[i].fullWrites) - 1));
    std::printf("\n");
}

// From the press of Update on an instrument that runs its OS to the verified new version,
// with the display, at the simulator's default delays; also the instrument's first arrival to
// the engine's first version query.
// The recorder's time for one line of a transfer's recording (a data message sent and its
// answer, taken in turn), written to the file at path as a recording is: seconds a line.
double RecorderSecondsPerLine(const std::string& path)
{
    std::string error;
    std::unique_ptr<Driver::CExchangeRecorder> recorder =
        Driver::CExchangeRecorder::Create(path, {"bench_fullstack", "", 0}, error);
    if (!recorder)
        return 0;
    const std::vector<std::uint8_t> chunk(49130, 0x5A);
    const TestSupport::Frame data = TestSupport::Frames::ReqXfrData(chunk.data(), static_cast<std::uint32_t>(chunk.size()));
    const TestSupport::Frame ack = TestSupport::Frames::AckXfrData(0);
    Driver::DevicePath device;
    device.bus = 1;
    device.ports = {2};
    device.address = 3;
    device.className = "it";
    constexpr int kPairs = 5000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kPairs; ++i) {
        recorder->Sent(device, data.data(), static_cast<std::uint32_t>(data.size()));
        recorder->Received(device, ack.data(), static_cast<std::uint32_t>(ack.size()), Platform::kErrSuccess);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    recorder.reset();
    std::remove(path.c_str());
    return elapsed.count() / (2 * kPairs);
}

// The cost of --record: the same transfer without and with the driver's recorder installed.
void RecordingTable(const std::vector<std::uint8_t>& image, int rounds)
{
    std::printf("Transfer of a %.2f MB image, 49152-byte messages, with the display, %d rounds: "
                "without and with a recording\n",
                static_cast<double>(image.size()) / kMB, rounds);
    char folder[] = "/tmp/bench-record-XXXXXX";
    if (!mkdtemp(folder)) {
        std::printf("  FAILED: no temporary folder\n");
        return;
    }
    const std::string path = std::string(folder) + "/transfer.jsonl";
    std::vector<double> plain, recorded, ratios;
    long size = 0;
    long lines = 0;
    auto recordedRun = [&](std::string& error) {
        std::unique_ptr<Driver::CExchangeRecorder> recorder =
            Driver::CExchangeRecorder::Create(path, {"bench_fullstack", "", image.size()}, error);
        if (!recorder || !recorder->Keep(error))
            return Measure{};
        Driver::CExchangeRecorder::Install(recorder.get());
        const Measure with = FullStack(image, 49152, true);
        Driver::CExchangeRecorder::Install(nullptr);
        recorder.reset();
        std::ifstream file(path, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        size = static_cast<long>(text.size());
        lines = std::count(text.begin(), text.end(), '\n');
        std::remove(path.c_str());
        return with;
    };
    for (int round = 1; round <= rounds; ++round) {
        // Each goes first in every other round, so that neither gains from its place.
        std::string error;
        Measure without, with;
        if (round % 2 == 1) {
            without = FullStack(image, 49152, true);
            with = recordedRun(error);
        } else {
            with = recordedRun(error);
            without = FullStack(image, 49152, true);
        }
        if (!error.empty()) {
            std::printf("  FAILED: %s\n", error.c_str());
            break;
        }
        if (!without.ok || !with.ok) {
            std::printf("  round %d: FAILED: %s\n", round, (without.ok ? with.failure : without.failure).c_str());
            continue;
        }
        std::printf("  round %d  without %7.3f s  with %7.3f s  (%+.2f %%)  recording %ld bytes\n", round,
                    without.seconds, with.seconds, (with.seconds / without.seconds - 1) * 100, size);
        std::fflush(stdout);
        plain.push_back(without.seconds);
        recorded.push_back(with.seconds);
        ratios.push_back((with.seconds / without.seconds - 1) * 100);
    }
    const double perLine = RecorderSecondsPerLine(path);
    rmdir(folder);
    if (plain.empty())
        return;
    Range("without a recording", plain, "s");
    Range("with a recording", recorded, "s");
    Range("with / without, round by round", ratios, "%");
    std::printf("  %-34s %+8.2f %%\n", "best with / best without",
                (*std::min_element(recorded.begin(), recorded.end()) /
                     *std::min_element(plain.begin(), plain.end()) -
                 1) *
                    100);
    // The rounds' spread hides a cost this small; the recorder's own work, timed alone, does not.
    std::sort(plain.begin(), plain.end());
    const double median = plain[plain.size() / 2];
    std::printf("  %-34s %8.2f us a line, %ld lines a transfer: %.2f ms, %.2f %% of the median transfer\n\n",
                "the recorder's own work", perLine * 1e6, lines, perLine * static_cast<double>(lines) * 1e3,
                perLine * static_cast<double>(lines) / median * 100);
}

void WholeUpdate(const std::vector<std::uint8_t>& image)
{
    Sim::SimOptions options;
    options.flashSize = kFlashSize;  // the only change: room for the image
    options.plugged = false;
    std::mutex lock;
    std::vector<Clock::time_point> plugs;
    CEventClock clock({"event=request protocol=7 message=6", kXfrBegin, kXfrEnd});
    options.onEvent = [&](const std::string& line) {
        clock.OnEvent(line);
        if (line.rfind("event=plug ", 0) == 0) {
            std::lock_guard<std::mutex> guard(lock);
            plugs.push_back(Clock::now());
        }
    };
    Sim::CSimulatedInstrument sim(options);
    CTool tool(image);
    CTimedProgress& progress = tool.progress;
    CUpdateEngine& engine = tool.engine;
    TestSupport::RunUntil([] { return false; }, 400);
    const Clock::time_point pluggedAt = Clock::now();
    sim.Plug();
    TestSupport::RunUntil([&] { return progress.enabled; }, 10000);
    const Clock::time_point firstQuery = clock.At("event=request protocol=7 message=6");
    {
        std::lock_guard<std::mutex> guard(lock);
        plugs.clear();
    }
    App().done = false;
    const Clock::time_point pressed = Clock::now();
    engine.ProcessFile(image.data(), static_cast<std::uint32_t>(image.size()));
    TestSupport::RunUntil([] { return App().done; }, 600000);
    const Clock::time_point verified = progress.At("Update completed successfully.");
    std::vector<Clock::time_point> back;
    {
        std::lock_guard<std::mutex> guard(lock);
        back = plugs;
    }
    std::printf("Whole update of a %.2f MB image from the OS, with the display, reboots of %lld ms, %u-byte messages\n",
                static_cast<double>(image.size()) / kMB, static_cast<long long>(options.rebootTime.count()),
                options.messageSize);
    if (!App().done || back.size() != 2 || firstQuery == Clock::time_point{}) {
        std::printf("  FAILED: %s\n\n", progress.last.c_str());
        return;
    }
    const Clock::time_point freeing = progress.At("Freeing space for update...");
    const Clock::time_point sending = progress.At("Sending update...");
    const Clock::time_point restarting = progress.At("Restarting...");
    const struct {
        const char* phase;
        Clock::time_point from, to;
    } phases[] = {
        {"reboot: query, request, off the bus", pressed, back[0]},
        {"reboot: found, queried, display", back[0], freeing},
        {"erase (with the 50 ms pause)", freeing, sending},
        {"transfer", sending, restarting},
        {"restart: request, off the bus", restarting, back[1]},
        {"verification: found, version read", back[1], verified},
    };
    for (const auto& p : phases)
        std::printf("  %-38s %8.3f s\n", p.phase, Seconds(p.to - p.from));
    std::printf("  %-38s %8.3f s\n", "whole update", Seconds(verified - pressed));
    std::printf("  %-38s %8.3f s\n", "  of which data (CReqXfrBegin..End)", Seconds(clock.At(kXfrEnd) - clock.At(kXfrBegin)));
    std::printf("  %-38s %8.1f ms\n\n", "arrival to first version query", Seconds(firstQuery - pluggedAt) * 1000);
}

// The benchmark's image: at least 8 MB (the builder's content compresses by a few percent).
std::vector<std::uint8_t> EightMegabyteImage()
{
    std::uint32_t payload = kImageSize;
    std::vector<std::uint8_t> image = OsImage::COsImageBuilder::Build(205, 1234, payload, 3);
    while (image.size() < kImageSize) {
        payload += kImageSize - static_cast<std::uint32_t>(image.size()) + 4096;
        image = OsImage::COsImageBuilder::Build(205, 1234, payload, 3);
    }
    return image;
}

// How loaded the machine was: the lockstep figures move with it.
void PrintLoad(const char* when)
{
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    std::printf("Load average %s: %s (%ld processors)\n", when, load.c_str(), sysconf(_SC_NPROCESSORS_ONLN));
}

}  // namespace

int main(int argc, char** argv)
{
    Sim::CSimulatedInstrument::EnsurePreloaded(argc, argv);
    const bool recording = argc > 1 && std::string(argv[1]) == "record";
    const int first = recording ? 2 : 1;  // the first number
    const int rounds = argc > first ? std::max(1, std::atoi(argv[first])) : 3;
    const std::vector<std::uint32_t> messageSizes =
        argc > first + 1 ? std::vector<std::uint32_t>{static_cast<std::uint32_t>(std::atoi(argv[first + 1]))}
                         : std::vector<std::uint32_t>{4096, 49152};
    wxAppConsole::SetInstance(new CBenchApp);
    wxInitializer framework(argc, argv);
    if (!framework.IsOk())
        return 1;
    delete wxLog::SetActiveTarget(new wxLogStderr);
    // The tool's step log (connections, results) would interleave with the tables.
    wxLog::SetLogLevel(wxLOG_Warning);
    TestSupport::RunPending();
    App().AdoptLoop(wxEventLoopBase::GetActive());
    const std::vector<std::uint8_t> image = EightMegabyteImage();
    PrintLoad("before");
    if (recording) {
        RecordingTable(image, rounds);
    } else {
        TransferTable(image, rounds, messageSizes);
        WholeUpdate(image);
    }
    PrintLoad("after");
    App().AdoptLoop(nullptr);
    TestSupport::DestroyEventLoop();
    return 0;
}
