// Raw lockstep exchange through the driver with the simulated instrument: write one IT data
// frame, read its acknowledgement, repeat. Frames per second and MB/s (payload frames sent)
// for 4 KB and 48 KB frames. Run under umockdev's preload:
//   tests/driver/under-umockdev.sh build/bench/link/bench_link
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../../tests/driver/RawFrames.h"
#include "driver/InstrumentDriver.h"
#include "driver/IoControl.h"
#include "platform/CompletionPort.h"
#include "platform/Error.h"
#include "platform/Overlapped.h"
#include "sim/SimulatedInstrument.h"

using namespace Driver;
using namespace Platform;

namespace {

constexpr std::uint32_t kFlashSize = 32u * 1024 * 1024;

// One simulated instrument and one open link for the whole run.
class CLink {
 public:
  CLink() {
    Sim::SimOptions options;
    options.initialMode = Sim::ImageType::UpdateProgram;
    options.initialFlashBlank = true;
    options.flashSize = kFlashSize;
    sim_ = std::make_unique<Sim::CSimulatedInstrument>(options);
    flashAddress_ = options.flashAddress;
    driver_ = std::make_unique<CInstrumentDriver>();
    std::vector<std::string> paths;
    if (driver_->ListInterfaces(kClassGenericDriver, &paths) != kErrSuccess || paths.size() != 1 ||
        driver_->OpenDevice(paths.front(), OpenMode::Transfer, &handle_) != kErrSuccess ||
        driver_->AssociateCompletionPort(handle_, &port_, 0) != kErrSuccess) {
      error_ = "no simulated instrument (run under umockdev's preload)";
    }
    answer_.resize(kMaxFrameSize);
  }
  ~CLink() {
    if (handle_ != kInvalidHandle) driver_->CloseHandle(handle_);
  }

  const std::string& Error() const { return error_; }

  // Opens a transfer over the whole flash area; data frames then fill it.
  bool Begin() {
    remaining_ = kFlashSize;
    return Exchange(RawFrames::XfrBegin(flashAddress_, kFlashSize)) && Status() == 0;
  }
  std::uint32_t Remaining() const { return remaining_; }

  // Writes a frame and reads the one answering it; false on any failure.
  bool Exchange(const RawFrames::Bytes& frame) {
    if (driver_->ReadAsync(handle_, answer_.data(), kMaxFrameSize, &read_) != kErrIoPending ||
        driver_->WriteAsync(handle_, frame.data(), static_cast<std::uint32_t>(frame.size()),
                            &write_) != kErrIoPending) {
      return false;
    }
    for (int i = 0; i < 2; ++i) {
      CompletionPacket packet;
      if (port_.Get(&packet, 5000) != kErrSuccess || packet.error != kErrSuccess) return false;
      if (packet.overlapped == &read_) answerSize_ = packet.bytes;
    }
    return true;
  }

  // Sends one data frame of frameSize bytes and checks its acknowledgement.
  bool Data(const RawFrames::Bytes& frame) {
    if (!Exchange(frame) || Status() != 0) return false;
    remaining_ -= static_cast<std::uint32_t>(frame.size() - 22);
    return true;
  }

 private:
  // Status of an acknowledgement (16-bit body).
  std::uint32_t Status() const {
    return answerSize_ == 20 ? RawFrames::GetBe(answer_.data() + 16, 2) : 0xFFFFFFFFu;
  }

  std::unique_ptr<Sim::CSimulatedInstrument> sim_;
  std::unique_ptr<CInstrumentDriver> driver_;
  CCompletionPort port_;
  DeviceHandle handle_ = kInvalidHandle;
  COverlapped read_, write_;
  std::vector<std::uint8_t> answer_;
  std::uint32_t answerSize_ = 0;
  std::uint32_t flashAddress_ = 0;
  std::uint32_t remaining_ = 0;
  std::string error_;
};

CLink& Link() {
  static CLink link;
  return link;
}

void BM_LockstepDataFrame(benchmark::State& state) {
  CLink& link = Link();
  if (!link.Error().empty()) {
    state.SkipWithError(link.Error().c_str());
    return;
  }
  const auto frameSize = static_cast<std::uint32_t>(state.range(0));
  const RawFrames::Bytes frame = RawFrames::XfrData(frameSize, 0x5A);
  if (!link.Begin()) {
    state.SkipWithError("transfer refused");
    return;
  }
  for (auto _ : state) {
    if (link.Remaining() < frameSize) {
      state.PauseTiming();
      const bool begun = link.Begin();
      state.ResumeTiming();
      if (!begun) {
        state.SkipWithError("transfer refused");
        break;
      }
    }
    if (!link.Data(frame)) {
      state.SkipWithError("exchange failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frameSize));
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_LockstepDataFrame)->Arg(4096)->Arg(49152)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
