// instrument-sim.exe: the simulated instrument on Windows (under wine), served to the programs
// through the stand-in kernel driver (sim/windriver, installed with hx-sim-driver-install).
// Prints one line per event until Ctrl-C, --timeout, end of input or "quit", then the final
// flash checksum and what the instrument boots. Lines on standard input steer it: "unplug" and
// "plug" take the instrument off the bus and put it back (a user pulling the cable), "quit"
// stops. With --plug-on-signal it stays off the bus until the first "plug".
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/SimCommandLine.h"
#include "sim/model/EventLog.h"
#include "sim/model/Instrument.h"
#include "sim/relay/DriverRelay.h"

namespace {

std::mutex g_lock;
std::condition_variable g_changed;
bool g_stop = false;
std::string g_reason;

void PrintLine(const std::string& line)
{
    static std::mutex output;
    std::lock_guard<std::mutex> lock(output);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Stop(const char* reason)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_stop)
        g_reason = reason;
    g_stop = true;
    g_changed.notify_all();
}

BOOL WINAPI OnConsoleEvent(DWORD)
{
    Stop("signal");
    return TRUE;
}

}  // namespace

int main(int argc, char** argv)
{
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
    // The driver serves one instrument, and a recording plays back on the emulated bus only.
    if (!settings.secondSerial.empty() || !settings.replayFile.empty()) {
        std::fprintf(stderr, "instrument-sim: --second-serial and --replay are not available on Windows\n");
        return 2;
    }

    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    try {
        Sim::CEventLog log;
        log.SetListener(PrintLine);
        Sim::CInstrument instrument(options, log);
        Sim::CDriverRelay relay(instrument, log, options);
        instrument.SetHost(&relay);

        std::this_thread::sleep_for(settings.plugDelay);
        if (!settings.plugOnSignal)
            relay.Plug();

        // Commands on standard input; its end stops the run as "quit" does, unless a time-out
        // bounds it.
        std::thread input([&relay, &settings] {
            std::string line;
            while (std::getline(std::cin, line)) {
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                if (line == "plug")
                    relay.Plug();
                else if (line == "unplug")
                    relay.Unplug();
                else if (line == "quit")
                    break;
            }
            if (!std::cin || settings.timeout.count() == 0 || line == "quit")
                Stop("input");
        });
        input.detach();  // a read of the console cannot be ended; the process ends it

        {
            std::unique_lock<std::mutex> lock(g_lock);
            if (settings.timeout.count() > 0) {
                if (!g_changed.wait_for(lock, settings.timeout, [] { return g_stop; }))
                    g_reason = "timeout";
            } else {
                g_changed.wait(lock, [] { return g_stop; });
            }
        }
        PrintLine("event=stop reason=" + (g_reason.empty() ? std::string("timeout") : g_reason));
        relay.Unplug();
        instrument.SetHost(nullptr);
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
    std::fflush(stdout);
    // The input thread may still wait on the console.
    ExitProcess(0);
}
