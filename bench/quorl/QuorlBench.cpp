// Throughput of the frame CRC and byte sum, and the cost of building and of checking and
// dispatching the image-transfer data frames (frames of 4 KB and 48 KB).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/PortUSBBase.h"
#include "protocol/it/ITBase.h"

namespace {

using namespace Quorl;
using namespace Quorl::Protocol::IT;

// Byte i is (i * 131 + 7) modulo 256, so the sequence starts 7, 138, 13. As 131 is odd, each run
// of 256 bytes holds every value once. The same n gives the same bytes, which keeps runs
// comparable.
std::vector<std::uint8_t> Pattern(std::size_t n)
{
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return bytes;
}

// A port without a device: its sends drop the message, so the figures hold no I/O. What is
// measured, Receive and the framing, comes from CPortUSBBase.
class CBenchPort : public Port::CPortUSBBase {
public:
    void SendSync(Port::CProtocolBase*, CMsgBuffer&) override {}
    std::int32_t Send(Port::CProtocolBase*, CMsgBuffer&) override { return 0; }
    void SendRawSync(Port::CProtocolBase*, CMsgBuffer&) override {}
    std::int32_t SendRaw(Port::CProtocolBase*, CMsgBuffer&) override { return -1; }
    void Purge() override {}
    std::string GetPortErrorText(const Port::CPortError&) const override { return {}; }
};

// The instrument's side: takes the data frames.
class CBenchIT : public CITBase {
public:
    using CITBase::CITBase;
    std::uint32_t received = 0;
    void OnReqXfrData(const CReqXfrData& m) override
    {
        // Keeps the compiler from dropping the pointer as unused. The payload bytes are not read
        // here, so the handler adds almost nothing to the dispatch time.
        benchmark::DoNotOptimize(m.data);
        received += m.length;
    }
    void OnReqChecksum(const CReqChecksum&) override {}
    void OnReqMemWrite(const CReqMemWrite&) override {}
    void OnReqMemDump(const CReqMemDump&) override {}
    void OnReqReset(const CReqReset&) override {}
    void OnReqErase(const CReqErase&) override {}
    void OnReqXfrEnd(const CReqXfrEnd&) override {}
    void OnReqXfrBegin(const CReqXfrBegin&) override {}
    void OnQryInfo(const CQryInfo&) override {}
    void OnRpyChecksum(const CRpyChecksum&) override {}
    void OnAckMemWrite(const CAckMemWrite&) override {}
    void OnAckMemDump(const CAckMemDump&) override {}
    void OnAckReset(const CAckReset&) override {}
    void OnAckErase(const CAckErase&) override {}
    void OnAckXfrEnd(const CAckXfrEnd&) override {}
    void OnAckXfrData(const CAckXfrData&) override {}
    void OnAckXfrBegin(const CAckXfrBegin&) override {}
    void OnRpyInfo(const CRpyInfo&) override {}
};

void BM_Crc16(benchmark::State& state)
{
    const auto bytes = Pattern(static_cast<std::size_t>(state.range(0)));
    // The input is built before the loop and stays out of the timing. DoNotOptimize forces the
    // result to be computed although nobody uses it.
    for (auto _ : state)
        benchmark::DoNotOptimize(Crc16(bytes.data(), bytes.size(), 0xFFFF));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// 64 bytes shows the fixed cost of a call, 1 << 20 (1048576 bytes) the bulk rate; the two between
// are the frame sizes used below.
BENCHMARK(BM_Crc16)->Arg(64)->Arg(4096)->Arg(49152)->Arg(1 << 20);

void BM_Sum16(benchmark::State& state)
{
    const auto bytes = Pattern(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(Sum16(bytes.data(), bytes.size(), 0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sum16)->Arg(49152);

// Builds one CReqXfrData frame of range(0) bytes in a reused transmit buffer.
void BM_WriteXfrDataFrame(benchmark::State& state)
{
    const auto frameSize = static_cast<std::uint32_t>(state.range(0));
    // The payload is what is left of the frame after its overhead, so the written message fills
    // frameSize. The subtraction is unsigned: an argument below kOverhead would wrap to a huge
    // size.
    const auto payload = Pattern(frameSize - CReqXfrData::kOverhead);
    std::vector<std::uint8_t> transmit(frameSize);
    CBenchPort port;
    CBenchIT it(&port, CITBase::kRevision);
    for (auto _ : state) {
        // The capacity is given in bits: 4096 bytes are 32768. Buffer and message are made anew on
        // each pass, so their construction is part of the measured cost.
        CMsgBuffer buffer(transmit.data(), frameSize * 8);
        CReqXfrData message(&it);
        message.length = static_cast<std::uint32_t>(payload.size());
        // Only the pointer is stored, so payload has to outlive the Write call.
        message.data = payload.data();
        benchmark::DoNotOptimize(message.Write(buffer));
        // Makes the compiler treat the memory as read, so the stores into transmit cannot be left
        // out.
        benchmark::ClobberMemory();
    }
    // Counts whole frames, overhead included, not just the payload.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * frameSize);
}
BENCHMARK(BM_WriteXfrDataFrame)->Arg(4096)->Arg(49152);

// Frame check (length, CRC, protocol id) and dispatch of one received CReqXfrData frame.
void BM_CheckAndDispatchXfrDataFrame(benchmark::State& state)
{
    const auto frameSize = static_cast<std::uint32_t>(state.range(0));
    const auto payload = Pattern(frameSize - CReqXfrData::kOverhead);
    std::vector<std::uint8_t> frame(frameSize);
    CBenchPort port;
    CBenchIT it(&port, CITBase::kRevision);
    {
        // The frame is built once, ahead of the timed loop, so only the receiving side is
        // measured.
        CMsgBuffer buffer(frame.data(), frameSize * 8);
        CReqXfrData message(&it);
        message.length = static_cast<std::uint32_t>(payload.size());
        message.data = payload.data();
        message.Write(buffer);
    }
    // Has to come before the first Receive, which dispatches to the registered protocols.
    port.Register(&it);
    for (auto _ : state) {
        CMsgBuffer buffer(static_cast<const std::uint8_t*>(frame.data()), frameSize * 8);
        benchmark::DoNotOptimize(port.Receive(buffer));
    }
    // The protocol is declared after the port and so destroyed first; unregistering it keeps the
    // port from holding a dead pointer.
    port.Unregister(&it);
    if (it.received != state.iterations() * payload.size())
        state.SkipWithError("frames were not dispatched");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * frameSize);
}
BENCHMARK(BM_CheckAndDispatchXfrDataFrame)->Arg(4096)->Arg(49152);

}  // namespace
