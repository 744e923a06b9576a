// A whole transfer of an 8 MB image through the full stack (engine, transfer client, USB
// port, stream, manager with its threads, driver) against the simulated instrument, compared
// with the raw lockstep exchange of the same data frames through the driver alone, on the same
// instrument in the same run. Also: CPU time per MB and the time from the instrument's arrival
// to the engine's first version query. Runs under umockdev's preload (re-executes itself):
//   <build>/bench/fullstack/bench_fullstack
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>

#include "../../tests/driver/RawFrames.h"
#include "EventLoop.h"
#include "driver/InstrumentDriver.h"
#include "driver/IoControl.h"
#include "host/PortUSB.h"
#include "osimage/OsImageBuilder.h"
#include "platform/CompletionPort.h"
#include "platform/Error.h"
#include "platform/Overlapped.h"
#include "sim/SimulatedInstrument.h"
#include "update/IProgress.h"
#include "update/IUpdateDone.h"
#include "update/UpdateEngine.h"
#include "usb/Factory.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kImagePayload = 8u * 1024 * 1024;
constexpr std::uint32_t kFlashSize = 16u * 1024 * 1024;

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

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Timestamps the steps the window would show.
class CTimedProgress : public IProgress
{
public:
    void SetPercent(std::int32_t) override {}
    void ShowMessage(const wxString& text) override { Mark(text); }
    void ShowStatus(const wxString& text) override { Mark(text); }
    void ShowImageVersion(const wxString&) override {}
    void EnableUpdate(bool enable) override { enabled = enable; }

    std::string last;
    bool enabled = false;
    Clock::time_point sendingAt{}, restartingAt{};
    double cpuAtSending = 0, cpuAtRestarting = 0;

private:
    void Mark(const wxString& text)
    {
        last = text.utf8_string();
        if (last == "Sending update...") {
            sendingAt = Clock::now();
            cpuAtSending = CpuSeconds();
        } else if (last == "Restarting...") {
            restartingAt = Clock::now();
            cpuAtRestarting = CpuSeconds();
        }
    }
};

Sim::SimOptions Options(std::uint32_t messageSize, bool display)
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

struct RawResult {
    double seconds = 0, cpu = 0;
    bool ok = false;
};

// The data frames of a transfer of `payload` bytes in frames of messageSize, exchanged in
// lockstep straight through the driver.
RawResult RawLink(std::uint32_t address, std::uint32_t payload, std::uint32_t messageSize)
{
    using namespace Driver;
    using namespace Platform;
    RawResult result;
    CInstrumentDriver driver;
    CCompletionPort port;
    std::vector<std::string> paths;
    DeviceHandle handle = kInvalidHandle;
    if (driver.ListInterfaces(kClassGenericDriver, &paths) != kErrSuccess || paths.empty() ||
        driver.OpenDevice(paths.front(), OpenMode::Transfer, &handle) != kErrSuccess ||
        driver.AssociateCompletionPort(handle, &port, 0) != kErrSuccess)
        return result;
    COverlapped read, write;
    std::vector<std::uint8_t> answer(kMaxFrameSize);
    auto exchange = [&](const RawFrames::Bytes& frame) {
        if (driver.ReadAsync(handle, answer.data(), kMaxFrameSize, &read) != kErrIoPending ||
            driver.WriteAsync(handle, frame.data(), static_cast<std::uint32_t>(frame.size()), &write) != kErrIoPending)
            return false;
        for (int i = 0; i < 2; ++i) {
            CompletionPacket packet;
            if (port.Get(&packet, 5000) != kErrSuccess || packet.error != kErrSuccess)
                return false;
        }
        return true;
    };
    const RawFrames::Bytes frame = RawFrames::XfrData(messageSize, 0x5A);
    const std::uint32_t chunk = messageSize - 22;
    const std::uint32_t frames = (payload + chunk - 1) / chunk;
    result.ok = exchange(RawFrames::XfrBegin(address, frames * chunk));
    const double cpu = CpuSeconds();
    const auto start = Clock::now();
    for (std::uint32_t i = 0; result.ok && i < frames; ++i)
        result.ok = exchange(frame);
    result.seconds = Seconds(Clock::now() - start);
    result.cpu = CpuSeconds() - cpu;
    driver.CloseHandle(handle);
    return result;
}

void Run(const std::vector<std::uint8_t>& image, std::uint32_t messageSize, bool display)
{
    Sim::SimOptions options = Options(messageSize, display);
    std::mutex lock;
    Clock::time_point firstQueryAt{};
    options.onEvent = [&](const std::string& line) {
        std::lock_guard<std::mutex> guard(lock);
        if (firstQueryAt == Clock::time_point{} && line.rfind("event=request protocol=7 message=6", 0) == 0)
            firstQueryAt = Clock::now();
    };
    options.plugged = false;
    Sim::CSimulatedInstrument sim(options);
    sim.Plug();
    const RawResult raw = RawLink(options.flashAddress, static_cast<std::uint32_t>(image.size()), messageSize);

    // The same instrument, now through the full stack; the arrival is timed from its plug.
    sim.Unplug();
    {
        std::lock_guard<std::mutex> guard(lock);
        firstQueryAt = Clock::time_point{};
    }
    CTimedProgress progress;
    wxEvtHandler window;
    Fenwix::USB::CFactory factory(&window, -1);
    Fenwix::Port::CPortUSB port(&factory, Fenwix::USB::USBDeviceFilter(11, 0), &window, false);
    CUpdateEngine engine(&progress, &port);
    engine.LoadResourceImage(image.data(), static_cast<std::uint32_t>(image.size()));
    TestSupport::RunUntil([] { return false; }, 400);
    const auto pluggedAt = Clock::now();
    sim.Plug();
    TestSupport::RunUntil([&] { return progress.enabled; }, 10000);
    double arrivalMs;
    {
        std::lock_guard<std::mutex> guard(lock);
        arrivalMs = firstQueryAt == Clock::time_point{} ? -1 : Seconds(firstQueryAt - pluggedAt) * 1000;
    }
    auto& app = dynamic_cast<CBenchApp&>(*wxAppConsole::GetInstance());
    app.done = false;
    const auto updateStart = Clock::now();
    engine.ProcessFile(image.data(), static_cast<std::uint32_t>(image.size()));
    TestSupport::RunUntil([&] { return app.done; }, 600000);
    const double updateSeconds = Seconds(Clock::now() - updateStart);
    const double transfer = Seconds(progress.restartingAt - progress.sendingAt);
    const double mb = static_cast<double>(image.size()) / (1024.0 * 1024.0);

    std::printf("message size %u bytes, image %.2f MB, %s the instrument's display\n", messageSize, mb,
                display ? "with" : "without");
    if (!raw.ok || !app.done) {
        std::printf("  FAILED: raw link %s, update: %s\n", raw.ok ? "ok" : "failed", progress.last.c_str());
        return;
    }
    std::printf("  raw lockstep data frames:     %8.3f s  %7.2f MB/s  cpu %6.1f ms/MB\n", raw.seconds,
                mb / raw.seconds, raw.cpu * 1000 / mb);
    std::printf("  full stack transfer (data):   %8.3f s  %7.2f MB/s  cpu %6.1f ms/MB\n", transfer, mb / transfer,
                (progress.cpuAtRestarting - progress.cpuAtSending) * 1000 / mb);
    std::printf("  ratio raw / full stack:       %8.3f\n", raw.seconds / transfer);
    std::printf("  whole update (reboots, erase, verification): %.3f s\n", updateSeconds);
    std::printf("  arrival to first version query: %.1f ms\n", arrivalMs);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    Sim::CSimulatedInstrument::EnsurePreloaded(argc, argv);
    wxAppConsole::SetInstance(new CBenchApp);
    wxInitializer framework(argc, argv);
    if (!framework.IsOk())
        return 1;
    delete wxLog::SetActiveTarget(new wxLogStderr);
    auto& app = dynamic_cast<CBenchApp&>(*wxAppConsole::GetInstance());
    TestSupport::RunPending();
    app.AdoptLoop(wxEventLoopBase::GetActive());
    const std::vector<std::uint8_t> image = OsImage::COsImageBuilder::Build(205, 1234, kImagePayload, 3);
    for (std::uint32_t messageSize : {4096u, 49152u})
        for (bool display : {false, true})
            Run(image, messageSize, display);
    app.AdoptLoop(nullptr);
    TestSupport::DestroyEventLoop();
    return 0;
}
