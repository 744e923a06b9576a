// The whole tool below its window against the simulated instrument, in one process under
// umockdev's preload: start-up, version texts, complete updates, and every failure text the
// engine and the transfer client show for a fault of the instrument.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "Frames.h"
#include "TestApp.h"
#include "FaultCases.h"
#include "ToolStack.h"
#include "sim/SimulatedInstrument.h"

using E2E::CToolStack;
using State = CUpdateEngine::EngineState;
using TestSupport::Frame;
using TestSupport::RunUntil;

namespace {

constexpr long kStepMs = 10000;

const std::vector<std::uint8_t>& Image()
{
    static const std::vector<std::uint8_t> image = E2E::FaultImage();
    return image;
}

Sim::SimOptions InstrumentOptions()
{
    Sim::SimOptions options;
    options.osVersion = 100;
    options.osBuild = 1;
    options.rebootTime = std::chrono::milliseconds(100);
    return options;
}

class UpdateTest : public testing::Test
{
protected:
    void Start(const Sim::SimOptions& options = InstrumentOptions())
    {
        TestSupport::TestApp().ResetUpdateDoneCount();
        sim = std::make_unique<Sim::CSimulatedInstrument>(options);
        tool = std::make_unique<CToolStack>(Image());
    }
    bool WaitForStatus(const std::string& text, long maxMs = kStepMs)
    {
        return RunUntil([&] { return tool->StatusLine() == text; }, maxMs);
    }
    bool WaitForState(State state, long maxMs = kStepMs)
    {
        return RunUntil([&] { return tool->engine.GetState() == state; }, maxMs);
    }
    // Ready for an update: connected, versions read.
    void StartConnected(const Sim::SimOptions& options = InstrumentOptions())
    {
        Start(options);
        ASSERT_TRUE(WaitForStatus("Your current OS is v1.00.")) << tool->StatusLine();
    }
    void TearDown() override
    {
        Fenwix::Port::CTimeoutHandler::SetTimeScale(1);
        tool.reset();
        sim.reset();
        TestSupport::RunPending();
    }

    std::unique_ptr<Sim::CSimulatedInstrument> sim;
    std::unique_ptr<CToolStack> tool;
};

TEST_F(UpdateTest, StartUp_InstrumentAlreadyPresent_ShowsBothVersions)
{
    StartConnected();
    EXPECT_EQ(tool->progress.Of("image"), std::vector<std::string>{"v2.05, build 1234"});
    EXPECT_EQ(tool->progress.Last("enable"), "1");
    EXPECT_EQ(tool->window.portEvents, std::vector<std::string>{"connected Vell Karsto HX"});
    EXPECT_EQ(tool->engine.GetState(), State::Idle);
    EXPECT_EQ(tool->port.GetPortInfo(), 49152u);
}

TEST_F(UpdateTest, StartUp_InstrumentAttachedLater_IsFoundWhenItArrives)
{
    Sim::SimOptions options = InstrumentOptions();
    options.plugged = false;
    options.osVersion = 312;
    Start(options);
    RunUntil([] { return false; }, 400);
    EXPECT_FALSE(tool->port.IsConnected());
    EXPECT_EQ(tool->port.GetDeviceInfo(), nullptr) << "the port waits";
    sim->Plug();
    EXPECT_TRUE(WaitForStatus("Your current OS is v3.12.")) << tool->StatusLine();
    sim->Unplug();
    EXPECT_TRUE(WaitForStatus("Please connect your Vell Karsto HX to the USB port.")) << tool->StatusLine();
    EXPECT_EQ(tool->progress.Last("enable"), "0");
    EXPECT_EQ(tool->port.GetPortInfo(), 49152u) << "kept after the device left";
}

struct UpdateCase {
    const char* name;
    bool display;
    bool displayWithoutText;
};

// Names in messages and test lists, rather than the bytes of the object.
void PrintTo(const UpdateCase& c, std::ostream* os)
{
    *os << c.name;
}

class WholeUpdate : public UpdateTest, public testing::WithParamInterface<UpdateCase>
{
};

TEST_P(WholeUpdate, RebootsTransfersAndVerifies_FlashHoldsTheImage)
{
    Sim::SimOptions options = InstrumentOptions();
    options.faults.noDisplay = !GetParam().display;
    options.faults.displayWithoutText = GetParam().displayWithoutText;
    StartConnected(options);

    ASSERT_TRUE(tool->Update());
    ASSERT_TRUE(WaitForStatus("Update completed successfully.", 30000)) << tool->StatusLine();
    EXPECT_EQ(tool->engine.GetState(), State::Idle);
    EXPECT_EQ(TestSupport::TestApp().GetUpdateDoneCount(), 1);

    const auto messages = tool->progress.Of("message");
    for (const char* step : {"Rebooting to update mode...", "Freeing space for update...", "Sending update...",
                             "Restarting...", "Waiting for reboot to complete..."})
        EXPECT_NE(std::find(messages.begin(), messages.end(), step), messages.end()) << step;
    EXPECT_EQ(tool->progress.Of("percent").back(), "100");

    const std::vector<std::uint8_t> flash = sim->Flash();
    ASSERT_GE(flash.size(), Image().size());
    EXPECT_TRUE(std::equal(Image().begin(), Image().end(), flash.begin())) << "flash differs from the image";
    EXPECT_EQ(sim->OsVersion(), 205);
    EXPECT_EQ(sim->OsBuild(), 1234);
    EXPECT_EQ(sim->Mode(), Sim::ImageType::Os);

    int reboots = 0, displayTexts = 0;
    std::vector<int> displayValues;
    const std::string progressEvent = "event=display-progress value=";
    for (const std::string& line : sim->Events()) {
        reboots += line.rfind("event=reboot ", 0) == 0;
        displayTexts += line.rfind("event=display-text text=", 0) == 0;
        if (line.rfind(progressEvent, 0) == 0)
            displayValues.push_back(std::stoi(line.substr(progressEvent.size())));
    }
    EXPECT_EQ(reboots, 2);
    EXPECT_EQ(displayTexts > 0, GetParam().display && !GetParam().displayWithoutText);
    EXPECT_EQ(!displayValues.empty(), GetParam().display);
    if (!displayValues.empty()) {
        // From 0 to 100, each value once.
        EXPECT_EQ(displayValues.front(), 0);
        EXPECT_EQ(displayValues.back(), 100);
        EXPECT_EQ(std::adjacent_find(displayValues.begin(), displayValues.end(), std::greater_equal<int>()),
                  displayValues.end())
            << "not rising strictly: " << testing::PrintToString(displayValues);
    }
}

INSTANTIATE_TEST_SUITE_P(Display, WholeUpdate,
                         testing::Values(UpdateCase{"WithDisplay", true, false},
                                         UpdateCase{"WithoutDisplay", false, false},
                                         UpdateCase{"DisplayWithoutText", true, true}),
                         [](const testing::TestParamInfo<UpdateCase>& info) { return info.param.name; });

// The instrument as a real device controller sees the bulk pipes (packets of 64 or 512 bytes,
// a receive ending on a short packet, a zero-length packet or a full buffer), with a message
// size chosen so that the image's last chunk ends on a packet boundary below it: the frame of
// the update that needs its zero-length packet (every full chunk fills the message size).
TEST_F(UpdateTest, PacketMode_UpdateWhoseLastChunkEndsOnAPacketBoundary_Completes)
{
    constexpr std::uint32_t kDataOverhead = 22;  // header, length field, CRC of a data request
    for (std::uint32_t packet : {64u, 512u}) {
        SCOPED_TRACE("packets of " + std::to_string(packet));
        const auto size = static_cast<std::uint32_t>(Image().size());
        std::uint32_t messageSize = 0;
        for (std::uint32_t m = 4096; m <= 49152 && !messageSize; ++m) {
            const std::uint32_t last = size % (m - kDataOverhead);
            if (last != 0 && (last + kDataOverhead) % packet == 0)
                messageSize = m;
        }
        ASSERT_NE(messageSize, 0u) << "no message size puts the last chunk on a boundary";
        Sim::SimOptions options = InstrumentOptions();
        options.packetMode = true;
        options.bulkPacketSize = static_cast<std::uint16_t>(packet);
        options.messageSize = messageSize;
        StartConnected(options);

        ASSERT_TRUE(tool->Update());
        ASSERT_TRUE(WaitForStatus("Update completed successfully.", 30000)) << tool->StatusLine();
        const std::vector<std::uint8_t> flash = sim->Flash();
        EXPECT_TRUE(std::equal(Image().begin(), Image().end(), flash.begin())) << "flash differs from the image";
        std::string lastData;
        for (const std::string& line : sim->Events()) {
            if (line.rfind("event=xfr-data ", 0) == 0)
                lastData = line;
            EXPECT_TRUE(line.rfind("event=bad-frame", 0) != 0 && line != "event=empty-receive") << line;
        }
        const std::string lastLength = std::to_string(size % (messageSize - kDataOverhead));
        EXPECT_NE(lastData.find(" length=" + lastLength + " "), std::string::npos) << lastData;
        TearDown();
    }
}

// An instrument whose OS area is smaller than the image: refused before the first erase, so
// the instrument keeps its OS and starts it again when switched off and on.
TEST_F(UpdateTest, AreaSmallerThanTheImage_IsRefusedBeforeTheFirstErase_FlashUnchanged)
{
    Sim::SimOptions options = InstrumentOptions();
    options.flashSize = 64 * 1024;
    options.blockSize = 16 * 1024;
    StartConnected(options);
    const std::vector<std::uint8_t> before = sim->Flash();

    ASSERT_TRUE(tool->Update());
    ASSERT_TRUE(WaitForState(State::Failed, 20000)) << tool->StatusLine();
    EXPECT_EQ(tool->StatusLine(), "ERROR: The OS image is " + std::to_string(Image().size()) +
                                      " bytes, but the instrument has room for only 65536 bytes; the instrument "
                                      "was not changed. Use an OS image made for this instrument, and switch the "
                                      "instrument off and on to start its OS again.");
    EXPECT_EQ(tool->engine.GetFailure(), UpdateFailure::Image);
    for (const std::string& line : sim->Events())
        EXPECT_NE(line.rfind("event=erase", 0), 0u) << line;
    EXPECT_TRUE(sim->Flash() == before) << "the flash changed";

    sim->Reboot(Sim::ImageType::Os);  // switched off and on
    EXPECT_GE(sim->WaitForEvent("event=boot mode=0 requested=0 image=valid version=100", std::chrono::seconds(5)), 0);
}

// An instrument that accepts longer messages than the transport carries (the driver's largest
// frame, 49152 bytes) gets the largest frames the transport carries, with the packets of a
// real controller too: a full data frame then ends on a packet boundary below the instrument's
// message size, and its zero-length packet ends the receive.
TEST_F(UpdateTest, MessageSizeAboveTheTransportsLargestFrame_UpdatesWithTheLargestFramesItCarries)
{
    for (const bool packetMode : {false, true}) {
        SCOPED_TRACE(packetMode ? "packet mode" : "whole frames");
        Sim::SimOptions options = InstrumentOptions();
        options.messageSize = 65536 + 22;
        options.packetMode = packetMode;
        StartConnected(options);

        ASSERT_TRUE(tool->Update());
        ASSERT_TRUE(WaitForStatus("Update completed successfully.", 30000)) << tool->StatusLine();
        const std::vector<std::uint8_t> flash = sim->Flash();
        EXPECT_TRUE(std::equal(Image().begin(), Image().end(), flash.begin())) << "flash differs from the image";
        std::vector<std::uint32_t> lengths;
        for (const std::string& line : sim->Events()) {
            const std::size_t at = line.find(" length=");
            if (line.rfind("event=xfr-data ", 0) == 0 && at != std::string::npos)
                lengths.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(at + 8))));
            EXPECT_EQ(line.rfind("event=frame-too-long", 0), std::string::npos) << line;
        }
        // The image takes one full chunk and a shorter last one.
        EXPECT_EQ(lengths, (std::vector<std::uint32_t>{49152 - 22, static_cast<std::uint32_t>(Image().size()) - (49152 - 22)}));
        TearDown();
    }
}

using E2E::Ending;
using E2E::FaultCase;
using E2E::Match;
using E2E::kFaultCases;
using E2E::kNotBack;

class FaultedUpdate : public UpdateTest, public testing::WithParamInterface<FaultCase>
{
};

TEST_P(FaultedUpdate, SettlesWithItsText_NotBusyWhenEnded_ButtonOffAndTheComputerFree)
{
    const FaultCase& fault = GetParam();
    StartConnected(E2E::FaultOptions(fault));
    // Countdowns run ten times faster, but not where the instrument leaves: there the departure
    // must be seen before the countdown runs out, as it is within the real 20 s, also on a
    // loaded machine under a sanitizer (2 s were once too few there).
    Fenwix::Port::CTimeoutHandler::SetTimeScale(fault.cause == FailureCause::Unplugged ? 2 : 10);

    ASSERT_TRUE(tool->Update());
    EXPECT_TRUE(WaitForStatus(fault.text, 20000)) << tool->StatusLine();
    EXPECT_TRUE(WaitForState(fault.state, 2000)) << static_cast<int>(tool->engine.GetState());
    // Settled: nothing further happens on its own.
    RunUntil([] { return false; }, 300);
    EXPECT_EQ(tool->engine.GetState(), fault.state);
    EXPECT_EQ(tool->StatusLine(), fault.text);
    EXPECT_EQ(tool->engine.IsBusy(), fault.ending == Ending::StillWaiting);
    EXPECT_EQ(tool->engine.GetFailureCause(), fault.cause);
    EXPECT_EQ(tool->engine.GetFailure(), KindOf(fault.cause));
    // How the window learns that the update has ended: it then lets the computer sleep again.
    const auto& failures = TestSupport::TestApp().GetFailures();
    EXPECT_EQ(failures, fault.ending == Ending::Failed ? std::vector<UpdateFailure>{KindOf(fault.cause)}
                                                       : std::vector<UpdateFailure>{});
    EXPECT_EQ(TestSupport::TestApp().GetUpdateDoneCount(), fault.ending == Ending::Done ? 1 : 0);
    if (fault.ending == Ending::Failed) {
        EXPECT_EQ(tool->progress.Last("enable"), "0") << "nothing left to press";
    }
    if (fault.ending == Ending::StillWaiting) {
        EXPECT_FALSE(tool->engine.IsRunning()) << "the wait goes on without a time limit";
    }
    // Whatever the instrument received fitted its message size.
    for (const std::string& line : sim->Events())
        EXPECT_EQ(line.rfind("event=frame-too-long", 0), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultedUpdate, testing::ValuesIn(kFaultCases),
                         [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

TEST_F(UpdateTest, RestartThatTakesLong_ShowsTheHint_AndTheUpdateCompletesWhenTheInstrumentReturns)
{
    Sim::SimOptions options = InstrumentOptions();
    options.faults.noReturnAfterReboot = 2;
    StartConnected(options);
    Fenwix::Port::CTimeoutHandler::SetTimeScale(10);
    ASSERT_TRUE(tool->Update());
    ASSERT_TRUE(WaitForStatus("Waiting for reboot to complete... " + kNotBack, 20000)) << tool->StatusLine();
    EXPECT_TRUE(tool->engine.IsBusy());

    sim->Reboot(Sim::ImageType::Os);  // switched off and on
    EXPECT_TRUE(WaitForStatus("Update completed successfully.")) << tool->StatusLine();
    EXPECT_EQ(tool->engine.GetState(), State::Idle);
    EXPECT_EQ(TestSupport::TestApp().GetUpdateDoneCount(), 1);
    EXPECT_EQ(sim->OsVersion(), 205);
}

TEST_F(UpdateTest, FramingErrorWhileIdle_FailsWithItsText_AndLeavesNothingToPress)
{
    StartConnected();
    Frame garbage = TestSupport::Frames::RpyVersion(0);
    garbage.back() ^= 0xFF;  // the CRC no longer matches
    sim->SendRawFrame(garbage);
    EXPECT_TRUE(WaitForStatus("CtrlProtocol::OnError 2 (Message CRC error)")) << tool->StatusLine();
    EXPECT_EQ(tool->engine.GetState(), State::Failed);
    EXPECT_FALSE(tool->engine.IsBusy());
    EXPECT_EQ(tool->progress.Last("enable"), "0");
    EXPECT_EQ(TestSupport::TestApp().GetFailures(), std::vector<UpdateFailure>{UpdateFailure::ContactLost});
}

// A reply left in the instrument by a tool that quit in the middle of an exchange.
TEST_F(UpdateTest, StaleInputAtConnection_IsNotTakenForAnAnswer)
{
    Sim::SimOptions options = InstrumentOptions();
    TestSupport::TestApp().ResetUpdateDoneCount();
    sim = std::make_unique<Sim::CSimulatedInstrument>(options);
    sim->SendRawFrame(TestSupport::Frames::RpyVersion(4));
    sim->SendRawFrame(TestSupport::Frames::RpyVersionSpec(0, 999, 9));
    tool = std::make_unique<CToolStack>(Image());
    ASSERT_TRUE(WaitForStatus("Your current OS is v1.00.")) << tool->StatusLine();
    RunUntil([] { return false; }, 200);
    EXPECT_EQ(tool->StatusLine(), "Your current OS is v1.00.");
    EXPECT_EQ(tool->engine.GetState(), State::Idle);

    ASSERT_TRUE(tool->Update());
    EXPECT_TRUE(WaitForStatus("Update completed successfully.", 30000)) << tool->StatusLine();
}

TEST_F(UpdateTest, UnplugAwaitingTheVersionAtConnection_LosesContactAndFails)
{
    Sim::SimOptions options = InstrumentOptions();
    options.faults.unplugOn = Match(7, 6);  // CQryVersionSpec
    Start(options);
    EXPECT_TRUE(WaitForStatus("ERROR: Lost contact with instrument")) << tool->StatusLine();
    EXPECT_TRUE(WaitForState(State::Failed, 2000));
    EXPECT_FALSE(tool->engine.IsBusy());
}

// The instrument leaves just as Update is pressed: the request the press sends fails at once
// ("The device is no longer attached"), well before the scan that finds the instrument gone. Both
// tell of one unplug, and the update ends as an unplug, whichever reaches the engine first.
TEST_F(UpdateTest, UpdatePressedAsTheInstrumentLeaves_EndsAsAnUnplugNotAFailedLink)
{
    StartConnected();
    sim->Unplug();
    ASSERT_TRUE(tool->Update());
    EXPECT_TRUE(WaitForStatus("ERROR: Lost contact with instrument")) << tool->StatusLine();
    EXPECT_EQ(tool->engine.GetFailureCause(), FailureCause::Unplugged);
    EXPECT_EQ(TestSupport::TestApp().GetFailures(), std::vector<UpdateFailure>{UpdateFailure::ContactLost});
}

TEST_F(UpdateTest, DeviceHeldByAnotherProgram_IsReportedAndNeverConnects)
{
    Sim::SimOptions options = InstrumentOptions();
    options.faults.heldByOther = true;
    Start(options);
    ASSERT_TRUE(RunUntil([&] { return !tool->window.factoryErrors.empty(); }));
    EXPECT_EQ(tool->window.factoryErrors[0], "Device already opened by another application");
    RunUntil([] { return false; }, 300);
    EXPECT_FALSE(tool->port.IsConnected());
    EXPECT_EQ(tool->engine.GetState(), State::Idle);
    EXPECT_FALSE(tool->Update());
    EXPECT_EQ(tool->StatusLine(), "ERROR: No Vell Karsto HX connected.");
}

}  // namespace
