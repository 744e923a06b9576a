// Allocations and host CPU time per chunk of an image transfer, for the instrument's message
// sizes of 4 KB and 48 KB, with and without the instrument's display.
//
// BM_Transfer: through the scripted port. The instrument side answers every request at once
// from frames built beforehand, so the figures are the host's alone: the transfer client, its
// display client, the framing, the reply countdown and the port's delivery.
//   allocs/chunk     operator new calls during the transfer, divided by its chunks
//   CPU/chunk        host CPU time per chunk (the benchmark's CPU time / chunks)
//
// BM_TransferThroughPort: through the tool's USB port, stream, manager and driver to the
// simulated instrument (in this process, under umockdev's preload), as in the tool.
//   send allocs/chunk       operator new calls inside the port's Send: the send path
//   GUI allocs/chunk        every operator new on the GUI thread (send path, event handling,
//                           the transfer client, re-arming the read)
//   transport allocs/chunk  on the usb-* threads (completions turned into events)
//   sim allocs/chunk        on every other thread: the simulated instrument, not the tool
//   CPU/chunk               the GUI thread's CPU time per chunk
// C allocations (libusb, GLib) are not counted.
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <wx/init.h>
#include <wx/log.h>

#include "AllocationCount.h"
#include "Frames.h"
#include "ScriptedPort.h"
#include "sim/SimulatedInstrument.h"
#include "EventLoop.h"
#include "host/PortUSB.h"
#include "update/ITProtocol.h"
#include "usb/Factory.h"

namespace {

using namespace TestSupport;

class CIgnoreProgress : public IProgress
{
public:
    void SetPercent(std::int32_t) override {}
    void ShowMessage(const wxString&) override {}
    void ShowStatus(const wxString&) override {}
    void ShowImageVersion(const wxString&) override {}
    void EnableUpdate(bool) override {}
};

class CFinished : public IITFinish
{
public:
    void ITProtocolFinished(bool success) override { done = success; }
    bool done = false;
};

// The instrument: answers each request with its positive answer, built once.
class CInstrument
{
public:
    explicit CInstrument(CScriptedPort& port) : m_port(port)
    {
        m_itInfo = Reply(Frames::ITRpyInfo(0x10000, 64u << 20));
        m_ackErase = Reply(Frames::AckErase(0));
        m_ackBegin = Reply(Frames::AckXfrBegin(0));
        m_ackData = Reply(Frames::AckXfrData(0));
        m_ackEnd = Reply(Frames::AckXfrEnd(0));
        m_uiInfo = Reply(Frames::UIRpyInfo(0, {{1, 2, 0}, {0, 0, 0}}));
        m_uiBegin = Reply(Frames::UIAckBegin(0));
        m_uiEnd = Reply(Frames::UIAckEnd(0));
    }

    void Answer(const std::uint8_t* frame, std::size_t)
    {
        const std::uint32_t protocol = frame[7];
        const std::uint32_t message = frame[15];
        if (protocol == 2)
        {
            switch (message)
            {
            case 0: m_port.PostEvent(m_itInfo); break;
            case 2: m_port.PostEvent(m_ackBegin); break;
            case 4: m_port.PostEvent(m_ackData); break;
            case 6: m_port.PostEvent(m_ackEnd); break;
            case 8: m_port.PostEvent(m_ackErase); break;
            default: break;
            }
        }
        else if (protocol == 6)
        {
            switch (message)
            {
            case 0: m_port.PostEvent(m_uiBegin); break;
            case 2: m_port.PostEvent(m_uiEnd); break;
            case 4: m_port.PostEvent(m_uiInfo); break;
            default: break;  // text and progress are not answered
            }
        }
    }

private:
    CScriptedPort& m_port;
    PortEvent m_itInfo, m_ackErase, m_ackBegin, m_ackData, m_ackEnd, m_uiInfo, m_uiBegin, m_uiEnd;
};

constexpr std::uint32_t kImageSize = 4u << 20;

void BM_Transfer(benchmark::State& state)
{
    const auto messageSize = static_cast<std::uint32_t>(state.range(0));
    const bool useDisplay = state.range(1) != 0;
    std::vector<std::uint8_t> image(kImageSize);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 31 + 7);
    std::vector<std::uint8_t> transmit(messageSize);

    CScriptedPort port;
    CInstrument instrument(port);
    port.SetRecording(false);
    port.SetManualDelivery(true);
    port.SetResponder([&instrument](const std::uint8_t* frame, std::size_t size) { instrument.Answer(frame, size); });
    CIgnoreProgress progress;

    const std::uint32_t chunkSize = std::min(messageSize - 22, CITProtocol::kMaxChunkSize);
    const std::uint64_t chunks = (kImageSize + chunkSize - 1) / chunkSize;
    std::uint64_t transferAllocations = 0;
    std::uint64_t transfers = 0;
    for (auto _ : state)
    {
        CFinished finish;
        auto client = std::make_unique<CITProtocol>(&port, &finish, &progress, transmit.data(), messageSize,
                                                     useDisplay);
        port.Register(client.get());
        const std::uint64_t before = AllocationCount::Of(AllocationCount::Thread::Gui);
        client->StartImage(image.data(), kImageSize);
        port.DeliverPending();
        transferAllocations += AllocationCount::Of(AllocationCount::Thread::Gui) - before;
        ++transfers;
        if (!finish.done)
            state.SkipWithError("the transfer did not finish");
        client.reset();
    }
    state.counters["chunks"] = static_cast<double>(chunks);
    state.counters["allocs/chunk"] =
        static_cast<double>(transferAllocations) / static_cast<double>(transfers * chunks);
    state.counters["allocs/transfer"] = static_cast<double>(transferAllocations) / static_cast<double>(transfers);
    state.counters["CPU/chunk"] = benchmark::Counter(static_cast<double>(chunks),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

// The tool's USB port, counting the allocations made inside its Send.
class CCountingPort : public Fenwix::Port::CPortUSB
{
public:
    using CPortUSB::CPortUSB;
    std::int32_t Send(Quorl::Port::CProtocolBase* protocol, Quorl::CMsgBuffer& buffer) override
    {
        AllocationCount::SendScope scope;
        return CPortUSB::Send(protocol, buffer);
    }
};

void BM_TransferThroughPort(benchmark::State& state)
{
    using AllocationCount::Thread;
    const auto messageSize = static_cast<std::uint32_t>(state.range(0));
    const bool useDisplay = state.range(1) != 0;
    Sim::SimOptions options;
    options.initialMode = Sim::ImageType::UpdateProgram;
    options.initialFlashBlank = true;
    options.messageSize = messageSize;
    options.faults.noDisplay = !useDisplay;
    Sim::CSimulatedInstrument sim(options);
    wxEvtHandler window;
    Fenwix::USB::CFactory factory(&window, -1);
    CCountingPort port(&factory, Fenwix::USB::USBDeviceFilter(11, 0), &window, false);
    if (!TestSupport::RunUntil([&port] { return port.GetPortInfo() != 0; }, 10000))
    {
        state.SkipWithError("the simulated instrument did not connect");
        return;
    }
    std::vector<std::uint8_t> image(kImageSize);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 31 + 7);
    std::vector<std::uint8_t> transmit(port.GetPortInfo());
    CIgnoreProgress progress;

    const std::uint32_t chunkSize = std::min(messageSize - 22, CITProtocol::kMaxChunkSize);
    const std::uint64_t chunks = (kImageSize + chunkSize - 1) / chunkSize;
    std::uint64_t counted[4] = {};  // send, GUI, transport, other
    std::uint64_t transfers = 0;
    for (auto _ : state)
    {
        CFinished finish;
        auto client = std::make_unique<CITProtocol>(&port, &finish, &progress, transmit.data(),
                                                     static_cast<std::uint32_t>(transmit.size()), useDisplay);
        port.Register(client.get());
        const std::uint64_t before[4] = {AllocationCount::InSend(), AllocationCount::Of(Thread::Gui),
                                         AllocationCount::Of(Thread::Transport), AllocationCount::Of(Thread::Other)};
        client->StartImage(image.data(), kImageSize);
        TestSupport::RunUntil([&] { return finish.done || client->GetState() == CITProtocol::State::Failed; }, 120000);
        const std::uint64_t after[4] = {AllocationCount::InSend(), AllocationCount::Of(Thread::Gui),
                                        AllocationCount::Of(Thread::Transport), AllocationCount::Of(Thread::Other)};
        for (int i = 0; i < 4; ++i)
            counted[i] += after[i] - before[i];
        ++transfers;
        if (!finish.done)
        {
            state.SkipWithError("the transfer did not finish");
            break;
        }
        client.reset();
    }
    const double perChunk = static_cast<double>(transfers * chunks);
    state.counters["chunks"] = static_cast<double>(chunks);
    state.counters["send allocs/chunk"] = static_cast<double>(counted[0]) / perChunk;
    state.counters["GUI allocs/chunk"] = static_cast<double>(counted[1]) / perChunk;
    state.counters["transport allocs/chunk"] = static_cast<double>(counted[2]) / perChunk;
    state.counters["sim allocs/chunk"] = static_cast<double>(counted[3]) / perChunk;
    state.counters["CPU/chunk"] = benchmark::Counter(static_cast<double>(chunks),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_TransferThroughPort)
    ->ArgNames({"message", "display"})
    ->ArgsProduct({{4096, 49152}, {0, 1}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_Transfer)
    ->ArgNames({"message", "display"})
    ->ArgsProduct({{4096, 49152}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // The transfers through the USB port need the simulated instrument.
    Sim::CSimulatedInstrument::EnsurePreloaded(argc, argv);
    // The reply countdown needs the framework's application object.
    wxInitializer framework(argc, argv);
    if (!framework.IsOk())
        return 1;
    delete wxLog::SetActiveTarget(new wxLogStderr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The event loop of the transfers through the port goes before the framework.
    TestSupport::DestroyEventLoop();
    return 0;
}
