// Soak: many attach/detach cycles and complete updates in a row in one process, with no
// growth of threads, descriptors or memory (read from /proc/self).
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "EventLoop.h"
#include "TestApp.h"
#include "ToolStack.h"
#include "sim/SimulatedInstrument.h"

using TestSupport::RunUntil;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMeasureMemory = false;  // the sanitizers keep freed memory in quarantine
#else
constexpr bool kMeasureMemory = true;
#endif

struct Usage {
    long threads = 0;
    long descriptors = 0;
    long rssKb = 0;
};

Usage Measure()
{
    Usage usage;
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "Threads:")
            status >> usage.threads;
        else if (key == "VmRSS:")
            status >> usage.rssKb;
        status.ignore(1 << 16, '\n');
    }
    // The simulated instrument keeps one descriptor on each device node it ever created (its
    // readiness FIFO) until it is destroyed; that one per node is the test's, not the tool's.
    std::set<std::string> simulatorNodes;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            char target[512] = {};
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
            const std::string path(target, length > 0 ? static_cast<size_t>(length) : 0);
            if (path.find("/umockdev.") != std::string::npos && path.find("/dev/bus/usb/") != std::string::npos &&
                simulatorNodes.insert(path).second)
                continue;
            ++usage.descriptors;
        }
        closedir(dir);
        --usage.descriptors;  // the directory's own descriptor
    }
    return usage;
}

void ExpectNoGrowth(const Usage& before, const Usage& after, const char* phase)
{
    EXPECT_EQ(after.threads, before.threads) << phase;
    EXPECT_EQ(after.descriptors, before.descriptors) << phase;
    if (kMeasureMemory) {
        EXPECT_LT(after.rssKb - before.rssKb, 2048) << phase << ": " << before.rssKb << " -> " << after.rssKb << " kB";
    }
}

TEST(Soak, TwoHundredAttachDetachCyclesAndTwentyFiveUpdates)
{
    const std::vector<std::uint8_t> image = E2E::MakeImage(205, 1234, 16 * 1024);
    Sim::SimOptions options;
    options.rebootTime = std::chrono::milliseconds(20);
    auto sim = std::make_unique<Sim::CSimulatedInstrument>(options);
    auto tool = std::make_unique<E2E::CToolStack>(image);
    int connections = 0;
    auto connectedAgain = [&] {
        return RunUntil([&] {
            const auto& events = tool->window.portEvents;
            return static_cast<int>(std::count(events.begin(), events.end(), "connected Vell Karsto HX")) > connections &&
                   tool->engine.GetState() == CUpdateEngine::EngineState::Idle &&
                   tool->progress.Last("enable") == "1";
        });
    };
    ASSERT_TRUE(connectedAgain());
    ++connections;

    // Unplugging and plugging at once: one scan sees the old path gone and the new one there.
    Usage reference;
    for (int cycle = 1; cycle <= 200; ++cycle) {
        sim->Unplug();
        sim->Plug();
        ASSERT_TRUE(connectedAgain()) << "cycle " << cycle << ": " << tool->StatusLine();
        ++connections;
        tool->progress.Clear();
        if (cycle == 20)
            reference = Measure();
    }
    ExpectNoGrowth(reference, Measure(), "attach/detach");

    for (int update = 1; update <= 25; ++update) {
        TestSupport::TestApp().ResetUpdateDoneCount();
        ASSERT_TRUE(tool->Update()) << "update " << update << ": " << tool->StatusLine();
        ASSERT_TRUE(RunUntil([&] { return TestSupport::TestApp().GetUpdateDoneCount() == 1; }, 20000))
            << "update " << update << ": " << tool->StatusLine();
        tool->progress.Clear();
        tool->window.portEvents.clear();
        if (update == 3)
            reference = Measure();
    }
    ExpectNoGrowth(reference, Measure(), "updates");

    tool.reset();
    sim.reset();
    TestSupport::RunPending();
}

}  // namespace
