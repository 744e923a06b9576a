// An update cut off at a chosen point, by the instrument going away (switched off or unplugged)
// or by the tool going away (killed: its whole stack destroyed at once), then a fresh tool on the
// instrument switched on again: that update must complete, leaving the image in flash byte for
// byte and the instrument running it. A few points per phase, with its first and last step.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "TestApp.h"
#include "ToolStack.h"
#include "sim/SimulatedInstrument.h"

using E2E::CToolStack;
using TestSupport::RunUntil;

namespace {

// Three erase blocks and three chunks: the first, a middle and the last of each.
constexpr std::uint32_t kBlockSize = 16 * 1024;
constexpr std::uint32_t kMessageSize = 16 * 1024;
constexpr std::uint32_t kChunkSize = kMessageSize - 22;

const std::vector<std::uint8_t>& Image()
{
    static const std::vector<std::uint8_t> image = E2E::MakeImage(205, 1234, 40 * 1024);
    return image;
}

enum class Cut {
    Instrument,  // the instrument leaves the bus when the request reaches it, and stays off
    Tool,        // the tool is destroyed right after the instrument has taken the request
};

struct Point {
    const char* name;
    Cut cut;
    // Cut::Instrument: the request it leaves on (protocol, message, occurrence), or a reboot
    // that never comes back (noReturn, counting every reboot).
    Sim::MessageMatch request;
    unsigned noReturn;
    // The instrument's event line that marks the point, and how many of them.
    const char* event;
    int count;
};

// Names in messages and test lists, rather than the bytes of the object.
void PrintTo(const Point& p, std::ostream* os)
{
    *os << p.name;
}

Sim::MessageMatch On(std::uint32_t protocol, std::uint32_t message, std::uint32_t occurrence)
{
    Sim::MessageMatch match;
    match.protocol = protocol;
    match.message = message;
    match.occurrence = occurrence;
    return match;
}

const Point kPoints[] = {
    {"OffAtFirstErase", Cut::Instrument, On(2, 8, 1), 0, "event=fault-unplug ", 1},
    {"OffAtLastErase", Cut::Instrument, On(2, 8, 3), 0, "event=fault-unplug ", 1},
    {"OffAtFirstChunk", Cut::Instrument, On(2, 4, 1), 0, "event=fault-unplug ", 1},
    {"OffAtMiddleChunk", Cut::Instrument, On(2, 4, 2), 0, "event=fault-unplug ", 1},
    {"OffAtLastChunk", Cut::Instrument, On(2, 4, 3), 0, "event=fault-unplug ", 1},
    {"OffAtEnd", Cut::Instrument, On(2, 6, 1), 0, "event=fault-unplug ", 1},
    {"OffDuringRebootToUpdate", Cut::Instrument, {}, 1, "event=reboot mode=4 returns=0", 1},
    {"OffDuringRestart", Cut::Instrument, {}, 2, "event=reboot mode=0 returns=0", 1},
    {"KilledAwaitingTheUpdateProgramsVersion", Cut::Tool, {}, 0, "event=request protocol=7 message=0 ", 2},
    {"KilledAtMiddleErase", Cut::Tool, {}, 0, "event=erase block=1 ", 1},
    {"KilledAtMiddleChunk", Cut::Tool, {}, 0, "event=xfr-data index=1 ", 1},
    {"KilledAtEnd", Cut::Tool, {}, 0, "event=xfr-end ", 1},
    {"KilledDuringRestart", Cut::Tool, {}, 0, "event=reboot mode=0 ", 1},
};

int CountEvents(const Sim::CSimulatedInstrument& sim, const std::string& prefix)
{
    const std::vector<std::string> events = sim.Events();
    return static_cast<int>(std::count_if(events.begin(), events.end(),
                                          [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
}

class Interruption : public testing::TestWithParam<Point>
{
protected:
    void TearDown() override
    {
        tool.reset();
        sim.reset();
        TestSupport::RunPending();
    }

    // A fresh tool finds the instrument and offers the update; it may not know the OS version
    // when the flash no longer holds a whole OS.
    void StartTool()
    {
        tool = std::make_unique<CToolStack>(Image());
        ASSERT_TRUE(RunUntil([&] { return tool->progress.Last("enable") == "1"; }, 10000)) << tool->StatusLine();
    }

    std::unique_ptr<Sim::CSimulatedInstrument> sim;
    std::unique_ptr<CToolStack> tool;
};

TEST_P(Interruption, TheNextRunOfTheToolUpdatesCompletely)
{
    const Point& point = GetParam();
    Sim::SimOptions options;
    options.rebootTime = std::chrono::milliseconds(100);
    options.blockSize = kBlockSize;
    options.messageSize = kMessageSize;
    options.faults.unplugOn = point.request;
    options.faults.noReturnAfterReboot = point.noReturn;
    sim = std::make_unique<Sim::CSimulatedInstrument>(options);
    ASSERT_EQ((Image().size() + kChunkSize - 1) / kChunkSize, 3u) << "three chunks";
    ASSERT_EQ((Image().size() + kBlockSize - 1) / kBlockSize, 3u) << "three erase blocks";

    // The interrupted update.
    StartTool();
    ASSERT_TRUE(tool->Update());
    ASSERT_TRUE(RunUntil([&] { return CountEvents(*sim, point.event) >= point.count; }, 20000))
        << tool->StatusLine();
    if (point.cut == Cut::Instrument) {
        // Off the bus: the tool has lost it, or waits for it in vain.
        ASSERT_TRUE(RunUntil([&] { return !sim->IsPlugged(); }, 5000));
        RunUntil([] { return false; }, 50);
        tool.reset();
        sim->Reboot(Sim::ImageType::Os);  // switched on again
    } else {
        tool.reset();
    }
    StartTool();
    ASSERT_TRUE(tool->Update());
    ASSERT_TRUE(RunUntil([&] { return tool->StatusLine() == "Update completed successfully."; }, 30000))
        << tool->StatusLine();

    const std::vector<std::uint8_t> flash = sim->Flash();
    ASSERT_GE(flash.size(), Image().size());
    EXPECT_TRUE(std::equal(Image().begin(), Image().end(), flash.begin())) << "flash differs from the image";
    const std::size_t erased = (Image().size() + kBlockSize - 1) / kBlockSize * kBlockSize;
    EXPECT_TRUE(std::all_of(flash.begin() + static_cast<long>(Image().size()), flash.begin() + static_cast<long>(erased),
                            [](std::uint8_t byte) { return byte == 0xFF; }))
        << "the rest of the last block is erased";
    EXPECT_EQ(sim->Mode(), Sim::ImageType::Os);
    EXPECT_EQ(sim->OsVersion(), 205);
    EXPECT_EQ(sim->OsBuild(), 1234);
}

INSTANTIATE_TEST_SUITE_P(Points, Interruption, testing::ValuesIn(kPoints),
                         [](const testing::TestParamInfo<Point>& info) { return info.param.name; });

}  // namespace
