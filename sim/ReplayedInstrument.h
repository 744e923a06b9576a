#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/SimOptions.h"

namespace Sim {

class CEventLog;
class CReplayInstrument;
class CUsbEmulation;
struct Recording;

// A recorded instrument (a file of --record) played back on an emulated USB bus, in the
// calling process, as CSimulatedInstrument does for the model: same preload rule, same event
// lines (sim/README.md), plus the replay's own (replay-start, replay-diverged, replay-ended,
// replay-summary). Threads and errors as for CSimulatedInstrument.
class CReplayedInstrument {
public:
    // Plugs the recorded instrument when the recording has it present at the start.
    // `speed` divides the recorded delays. onEvent: as SimOptions::onEvent.
    CReplayedInstrument(Recording recording, double speed, std::function<void(const std::string&)> onEvent);
    // Logs the replay's summary, unplugs and removes the testbed.
    ~CReplayedInstrument();
    CReplayedInstrument(const CReplayedInstrument&) = delete;
    CReplayedInstrument& operator=(const CReplayedInstrument&) = delete;

    std::vector<std::string> Events() const;
    int WaitForEvent(const std::string& prefix, std::chrono::milliseconds timeout, std::size_t from = 0) const;
    std::vector<std::pair<std::string, std::string>> GetEnvironment() const;

private:
    std::unique_ptr<CEventLog> m_log;  // outlives the two parts below
    std::unique_ptr<CReplayInstrument> m_replay;
    std::unique_ptr<CUsbEmulation> m_usb;
};

}  // namespace Sim
