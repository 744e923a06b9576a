#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "sim/SimOptions.h"

namespace Sim {

// What instrument-sim is asked to do besides simulating.
struct RunSettings {
    std::chrono::seconds timeout{0};  // 0: until SIGINT or SIGTERM
    std::string envFile;              // also write the export lines here
    std::chrono::milliseconds plugDelay{0};  // time off the bus after the environment is printed
    std::string secondSerial;         // not empty: a second instrument with this serial number
    bool plugOnSignal = false;        // the (first) instrument off the bus until SIGUSR1
    std::string replayFile;           // play this recording back instead of simulating
    double replaySpeed = 1.0;         // divides the recording's delays
    bool help = false;
};

// Parses instrument-sim's options (every fault, the initial mode and version, the flash
// layout, block and message sizes) into options and settings. Returns false with a message
// in `error` on an unknown option or a bad value; never throws.
bool ParseCommandLine(const std::vector<std::string>& args, SimOptions& options, RunSettings& settings,
                      std::string& error);

// The option summary printed by --help.
std::string CommandLineUsage();

}  // namespace Sim
