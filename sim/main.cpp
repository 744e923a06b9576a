// instrument-sim: a simulated instrument on an emulated USB bus, for the demonstration and
// manual runs. Prints the environment a client needs as shell export lines, then one line
// per event until SIGINT, SIGTERM or --timeout, then the final flash checksum and what the
// instrument boots.
#include <signal.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/SimCommandLine.h"
#include "sim/SimulatedInstrument.h"

namespace {

std::mutex g_outputLock;

void PrintLine(const std::string& line)
{
    std::lock_guard<std::mutex> lock(g_outputLock);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string Quoted(const std::string& value)
{
    std::string out = "'";
    for (char c : value) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

}  // namespace

int main(int argc, char** argv)
{
    Sim::CSimulatedInstrument::EnsurePreloaded(argc, argv);

    Sim::SimOptions options;
    Sim::RunSettings settings;
    std::string error;
    if (!Sim::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), options, settings, error)) {
        std::fprintf(stderr, "instrument-sim: %s\n%s", error.c_str(), Sim::CommandLineUsage().c_str());
        return 2;
    }
    if (settings.help) {
        std::fputs(Sim::CommandLineUsage().c_str(), stdout);
        return 0;
    }

    // Block the stop signals in every thread; the main thread waits for them below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    options.onEvent = PrintLine;
    options.plugged = false;
    try {
        Sim::CSimulatedInstrument instrument(options);
        std::string exports;
        for (const auto& [name, value] : instrument.GetEnvironment())
            exports += "export " + name + "=" + Quoted(value) + "\n";
        {
            std::lock_guard<std::mutex> lock(g_outputLock);
            std::fputs(exports.c_str(), stdout);
            std::fflush(stdout);
        }
        if (!settings.envFile.empty()) {
            std::ofstream file(settings.envFile, std::ios::trunc);
            file << exports;
            if (!file) {
                std::fprintf(stderr, "instrument-sim: cannot write %s\n", settings.envFile.c_str());
                return 1;
            }
        }
        // A client started on the environment can wait for the instrument to be connected.
        std::this_thread::sleep_for(settings.plugDelay);
        instrument.Plug();

        int signal = 0;
        if (settings.timeout.count() > 0) {
            timespec wait = {static_cast<time_t>(settings.timeout.count()), 0};
            signal = sigtimedwait(&stopSignals, nullptr, &wait);
        } else {
            sigwait(&stopSignals, &signal);
        }
        PrintLine(std::string("event=stop reason=") + (signal > 0 ? "signal" : "timeout"));
        instrument.Unplug();
        char checksum[16];
        std::snprintf(checksum, sizeof checksum, "0x%04X", instrument.FlashChecksum());
        PrintLine(std::string("event=flash checksum=") + checksum);
        PrintLine("event=final mode=" + std::to_string(static_cast<int>(instrument.Mode())) +
                  " version=" + std::to_string(instrument.OsVersion()) +
                  " build=" + std::to_string(instrument.OsBuild()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "instrument-sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
