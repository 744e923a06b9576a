// Fuzz target "recording": the text of a recording (--record) as instrument-sim --replay reads
// it. What the replay computes from each step read (its description, the requests it stands
// for, a data run's CRC, the delays it waits) is computed too, so that a value the reader lets
// through unchecked shows up under UBSan.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/replay/Recording.h"

namespace {

volatile std::size_t g_sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Sim::Recording recording;
    std::string error;
    if (!Sim::Recording::Parse(std::string(reinterpret_cast<const char*>(data), size), recording, error))
        return 0;
    std::size_t total = 0;
    std::uint16_t crc = 0xFFFF;
    for (const Sim::RecordedStep& step : recording.steps) {
        total += step.Describe().size() + step.Requests() + (step.Claimed() ? 1 : 0);
        total += Sim::SameFrame(step, step) ? 1 : 0;
        crc = Sim::DataRunCrc(crc, step.crc);
        // The replay's longest delay: a whole recording at its slowest speed.
        const double delay = (step.ms + step.lastMs + step.ackMs) / 0.01;
        total += static_cast<std::size_t>(static_cast<long long>(delay));
    }
    g_sink = total + crc;
    return 0;
}
