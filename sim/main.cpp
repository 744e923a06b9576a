// instrument-sim: a simulated instrument (or two, with --second-serial) on an emulated USB bus,
// for the demonstration and manual runs. Prints the environment a client needs as shell export
// lines, then one line per event until SIGINT, SIGTERM or --timeout, then the final flash
// checksum and what each instrument boots. With --plug-on-signal the (first) instrument stays
// off the bus until SIGUSR1.
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/ReplayedInstrument.h"
#include "sim/SimCommandLine.h"
#include "sim/SimulatedInstrument.h"
#include "sim/replay/Recording.h"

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

// The faults that never struck, the flash checksum and what the instrument boots, at the end of
// the run. A fault that never struck names a request or a moment the run never came to: the
// test that asked for it may not test what it means to.
void ReportEnd(const Sim::CSimulatedInstrument& instrument, const std::function<void(const std::string&)>& print)
{
    for (const std::string& fault : instrument.UnusedFaults()) {
        print("event=fault-unused " + fault);
        std::fprintf(stderr, "instrument-sim: warning: a fault was asked for and never struck (%s): the run never came to the request or moment it names\n", fault.c_str());
    }
    char checksum[16];
    std::snprintf(checksum, sizeof checksum, "0x%04X", instrument.FlashChecksum());
    print(std::string("event=flash checksum=") + checksum);
    print("event=final mode=" + std::to_string(static_cast<int>(instrument.Mode())) +
          " version=" + std::to_string(instrument.OsVersion()) + " build=" + std::to_string(instrument.OsBuild()));
}

// Prints the client's environment as export lines, and writes them to --env-file.
bool PublishEnvironment(const std::vector<std::pair<std::string, std::string>>& environment,
                        const Sim::RunSettings& settings)
{
    std::string exports;
    for (const auto& [name, value] : environment)
        exports += "export " + name + "=" + Quoted(value) + "\n";
    {
        std::lock_guard<std::mutex> lock(g_outputLock);
        std::fputs(exports.c_str(), stdout);
        std::fflush(stdout);
    }
    if (settings.envFile.empty())
        return true;
    // Written beside it and renamed, so that whoever waits for the file finds it whole.
    const std::string partial = settings.envFile + ".partial";
    std::ofstream file(partial, std::ios::trunc);
    file << exports;
    file.close();
    if (!file || std::rename(partial.c_str(), settings.envFile.c_str()) != 0) {
        std::remove(partial.c_str());
        std::fprintf(stderr, "instrument-sim: cannot write %s\n", settings.envFile.c_str());
        return false;
    }
    return true;
}

// --replay: the recorded instrument until SIGINT, SIGTERM or --timeout; the replay's summary
// is its last line.
int Replay(sigset_t& signals, const Sim::RunSettings& settings)
{
    Sim::Recording recording;
    std::string error;
    if (!Sim::Recording::Load(settings.replayFile, recording, error)) {
        std::fprintf(stderr, "instrument-sim: %s\n", error.c_str());
        return 2;
    }
    Sim::CReplayedInstrument instrument(std::move(recording), settings.replaySpeed, PrintLine);
    if (!PublishEnvironment(instrument.GetEnvironment(), settings))
        return 1;
    int signal = 0;
    do {
        if (settings.timeout.count() > 0) {
            timespec wait = {static_cast<time_t>(settings.timeout.count()), 0};
            signal = sigtimedwait(&signals, nullptr, &wait);
        } else {
            sigwait(&signals, &signal);
        }
    } while (signal == SIGUSR1 || (signal < 0 && errno == EINTR));
    PrintLine(std::string("event=stop reason=") + (signal > 0 ? "signal" : "timeout"));
    return 0;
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

    // Block the signals in every thread; the main thread waits for them below.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // With a second instrument, every line says whose it is.
    const bool two = !settings.secondSerial.empty();
    auto printer = [two](int which) {
        return [two, which](const std::string& line) {
            PrintLine(two ? line + " instrument=" + std::to_string(which) : line);
        };
    };
    options.plugged = false;
    try {
        if (!settings.replayFile.empty())
            return Replay(signals, settings);
        options.onEvent = printer(1);
        Sim::CSimulatedInstrument first(options);
        std::unique_ptr<Sim::CSimulatedInstrument> second;
        if (two) {
            Sim::SimOptions secondOptions = options;
            secondOptions.serialNumber = settings.secondSerial;
            secondOptions.onEvent = printer(2);
            second = std::make_unique<Sim::CSimulatedInstrument>(secondOptions, first);
        }
        if (!PublishEnvironment(first.GetEnvironment(), settings))
            return 1;
        // A client started on the environment can wait for the instrument to be connected: for a
        // while, or until whoever has seen the client wait plugs it in (SIGUSR1, below).
        std::this_thread::sleep_for(settings.plugDelay);
        if (!settings.plugOnSignal)
            first.Plug();
        if (second)
            second->Plug();

        // SIGUSR1 takes the first instrument off the bus or puts it back; SIGINT and SIGTERM stop.
        const auto end = std::chrono::steady_clock::now() + settings.timeout;
        int signal = 0;
        for (;;) {
            if (settings.timeout.count() > 0) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(end - std::chrono::steady_clock::now()).count();
                if (left <= 0) {
                    signal = 0;
                    break;
                }
                timespec wait = {static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
                signal = sigtimedwait(&signals, nullptr, &wait);
                if (signal < 0 && errno == EINTR)
                    continue;
            } else {
                sigwait(&signals, &signal);
            }
            if (signal != SIGUSR1)
                break;
            if (first.IsPlugged())
                first.Unplug();
            else
                first.Plug();
        }
        PrintLine(std::string("event=stop reason=") + (signal > 0 ? "signal" : "timeout"));
        first.Unplug();
        if (second)
            second->Unplug();
        ReportEnd(first, printer(1));
        if (second)
            ReportEnd(*second, printer(2));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "instrument-sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
