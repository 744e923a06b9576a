// The USB manager against the simulated instrument: scans and identification, slots, reads
// and writes through the completion thread, closing, suspend and resume.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "EventLoop.h"
#include "Recorders.h"
#include "platform/Error.h"
#include "platform/MessageWindow.h"
#include "sim/SimulatedInstrument.h"
#include "usb/USBMan.h"
#include "usb/XUSBException.h"

using namespace Fenwix::USB;
using TestSupport::RunUntil;
using UsbTest::CFactoryRecorder;
using UsbTest::CStreamRecorder;

namespace {

// One complete frame, which the simulated instrument logs as protocol 7, message 0. The tests pass
// its length as a literal 18, so the two must change together.
const std::vector<uint8_t> kVersionQuery = {0, 0, 0, 0x12, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0x47, 0xD3};

// The length is tested first, so a short frame gives false instead of a read past its end.
bool IsVersionReply(const std::vector<uint8_t>& frame)
{
    return frame.size() >= 18 && frame[7] == 7 && frame[15] == 1;
}

int CountRequests(const Sim::CSimulatedInstrument& sim, const std::string& prefix)
{
    int count = 0;
    // rfind with position 0 can match at the start of a line and nowhere else, so this counts the
    // lines that begin with the prefix.
    for (const std::string& line : sim.Events())
        count += line.rfind(prefix, 0) == 0;
    return count;
}

class ManagerTest : public testing::Test
{
protected:
    // A manager with the instrument found in slot 0 and reported (identified, or not usable).
    void StartWithInstrument(const Sim::SimOptions& options = Sim::SimOptions(), long maxMs = 5000)
    {
        // The instrument is created before the manager, so the scan requested below already finds
        // it.
        sim = std::make_unique<Sim::CSimulatedInstrument>(options);
        manager = std::make_unique<CUSBMan>(&factory, 20);
        manager->ScheduleScan();
        ASSERT_TRUE(RunUntil([&] { return !factory.Lines().empty(); }, maxMs));
    }

    void TearDown() override
    {
        // Start may not have run or may have failed, hence the null test. The open port is closed
        // first, then the manager goes, and last the instrument it talks to.
        if (manager && manager->IsPortOpen(0))
            manager->ClosePort(0);
        manager.reset();
        sim.reset();
    }

    // The manager gets the addresses of both recorders, so they are declared before it and outlive
    // it.
    CFactoryRecorder factory;
    CStreamRecorder stream;
    std::unique_ptr<Sim::CSimulatedInstrument> sim;
    std::unique_ptr<CUSBMan> manager;
};

TEST_F(ManagerTest, InstrumentPresentAtStart_IsIdentifiedIntoSlotZero)
{
    Sim::SimOptions options;
    options.osVersion = 312;
    options.osBuild = 45;
    StartWithInstrument(options);
    // The whole list is compared, so an additional error or a second announcement would fail here
    // too.
    EXPECT_EQ(factory.Lines(), std::vector<std::string>{"added 0"});
    EXPECT_EQ(manager->GetDeviceCount(), 1);
    const CUSBDeviceInfo* info = manager->GetDeviceInfo(0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetProductId(), 11);
    EXPECT_EQ(info->GetPortKind(), 0);
    EXPECT_EQ(info->GetVendorId(), sim->VendorId());
    EXPECT_EQ(info->GetOsVersion(), 312);
    EXPECT_EQ(info->GetOsBuild(), 45);
    EXPECT_EQ(info->GetDeviceParameter(), 49152u);
    EXPECT_EQ(info->GetFirmwareMode(), 0);
    EXPECT_EQ(info->GetSerialNumber(), "SIM-0001");
    EXPECT_FALSE(info->GetProduct().empty());
    EXPECT_EQ(info->GetSlotIndex(), 0);
    // A free slot, 20 and -1 all answer null rather than throw, so callers test the pointer.
    EXPECT_EQ(manager->GetDeviceInfo(1), nullptr);
    EXPECT_EQ(manager->GetDeviceInfo(20), nullptr);
    EXPECT_EQ(manager->GetDeviceInfo(-1), nullptr);
}

// What the instrument says about itself is data: its strings arrive whole (other languages'
// letters included) and with every control character escaped, whatever the device sends.
TEST_F(ManagerTest, HostileStrings_AreIdentifiedPrintable)
{
    Sim::SimOptions options;
    // Escapes come out as a backslash, x and two hex digits: the escape character becomes \x1b,
    // the newline \x0a. The quote is escaped as well, as \x22. The bytes c2 9b are UTF-8 for the
    // single control character U+009B, so they give one \x9b and not two escapes.
    options.serialNumber = "SN\x1b]0;owned\x07\n\"\x7f\xc2\x9b";
    // Letters of two, three and four UTF-8 bytes, which must pass through unchanged.
    options.product = "K\xc3\xb6ln \xe6\x9d\xb1 \xf0\x9f\x8e\xb9";
    StartWithInstrument(options);
    const CUSBDeviceInfo* info = manager->GetDeviceInfo(0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetSerialNumber(), "SN\\x1b]0;owned\\x07\\x0a\\x22\\x7f\\x9b");
    EXPECT_EQ(info->GetProduct(), options.product);
}

TEST_F(ManagerTest, UnplugAndPlug_ReportRemovalThenANewAddition)
{
    StartWithInstrument();
    sim->Unplug();
    ASSERT_TRUE(RunUntil([&] { return factory.Has("removed 0"); }));
    EXPECT_EQ(manager->GetDeviceCount(), 0);
    EXPECT_FALSE(manager->IsSlotUsed(0));
    sim->Plug();
    // Waits for the third line and not for the text "added 0", which is in the list since the
    // start and would end the wait at once.
    ASSERT_TRUE(RunUntil([&] { return factory.Lines().size() == 3; }));
    EXPECT_EQ(factory.Lines(), (std::vector<std::string>{"added 0", "removed 0", "added 0"}));
}

TEST_F(ManagerTest, DeviceHeldByAnotherProgram_IsReportedAndNotAnnounced)
{
    Sim::SimOptions options;
    options.faults.heldByOther = true;
    StartWithInstrument(options);
    // Two reports in this order: the factory error with code 2, then the slot with the same code
    // and the system's error. There is no "added" line.
    EXPECT_EQ(factory.Lines(), (std::vector<std::string>{
                                   "error 2", "unusable 0: 2 " + std::to_string(Platform::kErrAccessDenied)}));
    EXPECT_TRUE(manager->IsSlotUsed(0)) << "the device keeps its slot";
}

TEST_F(ManagerTest, DeviceHeldByAKernelDriverThatStays_IsUnusableAndNotAnnounced)
{
    Sim::SimOptions options;
    options.faults.kernelDriver = Sim::SimFaults::KernelDriver::Stuck;
    StartWithInstrument(options);
    // Unlike a device held by another program, this one gives code 1 and no separate factory
    // error.
    EXPECT_EQ(factory.Lines(),
              std::vector<std::string>{"unusable 0: 1 " + std::to_string(Platform::kErrKernelDriverActive)});
    sim->Unplug();
    // The removal is reported although the device was never announced as added, so a receiver has
    // to cope with a removal that has no addition before it.
    ASSERT_TRUE(RunUntil([&] { return factory.Has("removed 0"); }));
}

TEST_F(ManagerTest, DeviceThatAnswersNoControlRequest_CostsOneTimeOutAndIsUnusable)
{
    Sim::SimOptions options;
    options.faults.silentControl = true;
    StartWithInstrument(options);
    EXPECT_EQ(factory.Lines(), std::vector<std::string>{"unusable 0: 1 " + std::to_string(Platform::kErrTimeout)});
    // Each request would otherwise hold the GUI thread for the driver's whole time-out.
    EXPECT_EQ(CountRequests(*sim, "event=fault-silent-control"), 1) << "no request after the first timed out";
    sim->Unplug();
    ASSERT_TRUE(RunUntil([&] { return factory.Has("removed 0"); }));
}

// Each request is answered well within its own time-out, but all of them together take longer
// than a second, as on a busy host: the device answers, so it is identified.
TEST_F(ManagerTest, DeviceThatAnswersEachRequestSlowly_IsIdentified)
{
    Sim::SimOptions options;
    // Seven requests at 150 ms already take 1050 ms, so a limit of one second over all of them
    // would reject this device. The longer wait of 30000 ms leaves room for the slow
    // identification.
    options.faults.controlLatency = std::chrono::milliseconds(150);
    options.osVersion = 312;
    StartWithInstrument(options, 30000);
    EXPECT_EQ(factory.Lines(), std::vector<std::string>{"added 0"});
    const CUSBDeviceInfo* info = manager->GetDeviceInfo(0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetOsVersion(), 312);
    EXPECT_EQ(info->GetSerialNumber(), "SIM-0001");
    EXPECT_EQ(info->GetFirmwareMode(), 0) << "the last requests were answered too";
}

// An answer later than the request's own time-out is no answer: one time-out, not one per request.
TEST_F(ManagerTest, DeviceThatAnswersAfterTheTimeOut_CostsOneTimeOutAndIsUnusable)
{
    Sim::SimOptions options;
    // Later than a request's time-out, yet below the 5000 ms that StartWithInstrument waits for a
    // report.
    options.faults.controlLatency = std::chrono::milliseconds(3000);
    StartWithInstrument(options);
    EXPECT_EQ(factory.Lines(), std::vector<std::string>{"unusable 0: 1 " + std::to_string(Platform::kErrTimeout)});
    EXPECT_EQ(CountRequests(*sim, "event=fault-slow-control"), 1) << "no request after the first timed out";
}

TEST_F(ManagerTest, WriteAndRead_GoThroughTheCompletionThread)
{
    StartWithInstrument();
    manager->OpenPort(0, &stream, true);
    ASSERT_TRUE(manager->IsPortOpen(0));

    const int first = manager->WriteAsync(0, kVersionQuery.data(), 18, 7);
    // These waits block this thread without running its event loop, so they succeed only if the
    // callbacks come from another thread.
    ASSERT_TRUE(stream.WaitForWrites(1));
    ASSERT_TRUE(stream.WaitForFrames(1));
    EXPECT_TRUE(IsVersionReply(stream.Frames()[0]));
    EXPECT_EQ(stream.Writes()[0].result.code, 0);
    EXPECT_EQ(stream.Writes()[0].bytes, 18);
    EXPECT_EQ(stream.Writes()[0].context, 7);
    EXPECT_EQ(stream.Writes()[0].writeId, first);

    // The read is re-armed through the window, on this thread's event loop.
    ASSERT_TRUE(RunUntil([&] { return manager->IsPortOpen(0); }, 100));
    const int second = manager->WriteAsync(0, kVersionQuery.data(), 18, 8);
    EXPECT_EQ(second, first + 1);
    // RunUntil keeps the event loop turning while it waits. A plain WaitForFrames would block the
    // loop that has to re-arm the read.
    ASSERT_TRUE(RunUntil([&] { return stream.Frames().size() == 2; }));

    // The synchronous write returns the number of bytes written, and its completion is still
    // reported to the stream as a third record.
    EXPECT_EQ(manager->WriteSync(0, kVersionQuery.data(), 18), 18);
    ASSERT_TRUE(RunUntil([&] { return stream.Frames().size() == 3; }));
    const auto writes = stream.Writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[2].context, 0) << "a synchronous write reports context 0";
    EXPECT_EQ(writes[2].writeId, second) << "and the id of the last asynchronous write";
}

TEST_F(ManagerTest, ReadAsyncWhileAReadIsOutstanding_FailsWithCode5)
{
    StartWithInstrument();
    manager->OpenPort(0, &stream, true);
    uint8_t buffer[64];
    try {
        // Opening the port has already started a read, so this one must be refused. The system
        // error stays 0 because no system call is behind the refusal.
        manager->ReadAsync(0, buffer, sizeof buffer);
        FAIL() << "a second read started";
    } catch (const XUSBException& e) {
        EXPECT_EQ(e.result.code, 5);
        EXPECT_EQ(e.result.systemError, 0);
    }
    manager->WriteAsync(0, kVersionQuery.data(), 18, 0);
    EXPECT_TRUE(stream.WaitForFrames(1)) << "the outstanding read is left alone";
}

TEST_F(ManagerTest, ClosePort_SendsTheVersionQueryAndDeliversNothingAfterwards)
{
    StartWithInstrument();
    manager->OpenPort(0, &stream, true);
    // The log may already hold such requests, so the test looks at the increase and not at the
    // total.
    const int before = CountRequests(*sim, "event=request protocol=7 message=0");
    manager->ClosePort(0);
    EXPECT_FALSE(manager->IsPortOpen(0));
    EXPECT_EQ(CountRequests(*sim, "event=request protocol=7 message=0"), before + 1);
    // Gives anything still queued the chance to be delivered, so that an empty list below means
    // something.
    TestSupport::RunPending();
    EXPECT_TRUE(stream.Frames().empty()) << "the answer to the closing query is not delivered";
    EXPECT_TRUE(manager->IsSlotUsed(0)) << "closing keeps the device in its slot";

    manager->OpenPort(0, &stream, true);  // and it opens again
    manager->WriteAsync(0, kVersionQuery.data(), 18, 0);
    EXPECT_TRUE(stream.WaitForFrames(1));
}

TEST_F(ManagerTest, WritesWithoutAnOpenSlot_AreRefusedWithCode8)
{
    StartWithInstrument();
    // Slot 0 holds the instrument but is not open, slot 1 is free, and 255 is the value for no
    // slot; the three are refused alike.
    for (int slot : {0, 1, 255}) {
        try {
            manager->WriteAsync(slot, kVersionQuery.data(), 18, 0);
            FAIL() << "slot " << slot;
        } catch (const XUSBException& e) {
            EXPECT_EQ(e.result.code, 8);
            EXPECT_EQ(e.result.systemError, Platform::kErrInvalidHandle);
        }
        EXPECT_THROW(manager->WriteSync(slot, kVersionQuery.data(), 18), XUSBException);
    }
}

TEST_F(ManagerTest, Suspended_DeliversNothingAndResumeRestartsReading)
{
    StartWithInstrument();
    manager->OpenPort(0, &stream, true);
    auto& window = manager->GetMessageWindow();
    window.PostMessage(Platform::WM_POWERBROADCAST, Platform::PBT_APMSUSPEND, 0);
    // The power message is handled when the loop runs, so it must be processed before the write
    // for the suspended state to apply.
    TestSupport::RunPending();

    manager->WriteAsync(0, kVersionQuery.data(), 18, 0);
    ASSERT_TRUE(stream.WaitForWrites(1));
    // Makes sure that the instrument has received the query. Otherwise the missing answer might
    // just mean that nothing was asked.
    ASSERT_GE(sim->WaitForEvent("event=request protocol=7 message=0", std::chrono::milliseconds(2000)), 0);
    // The condition is never true, so this runs the loop for the full 200 ms and lets a late frame
    // show itself.
    RunUntil([] { return false; }, 200);
    EXPECT_TRUE(stream.Frames().empty());

    window.PostMessage(Platform::WM_POWERBROADCAST, Platform::PBT_APMRESUMEAUTOMATIC, 0);
    TestSupport::RunPending();
    manager->WriteAsync(0, kVersionQuery.data(), 18, 0);
    ASSERT_TRUE(stream.WaitForFrames(1));
    EXPECT_TRUE(IsVersionReply(stream.Frames()[0]));
}

TEST_F(ManagerTest, UnplugWhileOpen_TellsTheStreamAndFreesTheSlot)
{
    StartWithInstrument();
    manager->OpenPort(0, &stream, true);
    sim->Unplug();
    ASSERT_TRUE(RunUntil([&] { return factory.Has("removed 0"); }));
    // The stream has heard of the loss, exactly once, by the time the factory reports the removal.
    EXPECT_EQ(stream.Disconnects(), 1);
    EXPECT_FALSE(manager->IsPortOpen(0));
    EXPECT_FALSE(manager->IsSlotUsed(0));
    EXPECT_EQ(manager->GetDeviceInfo(0), nullptr);
}

TEST(WriteId, CountsUpAcrossCalls)
{
    // The counter belongs to the class and not to one manager, so its value depends on the tests
    // that ran before. Compare with a first value, never with a fixed number.
    const int first = CUSBMan::NextWriteId();
    EXPECT_EQ(CUSBMan::NextWriteId(), first + 1);
    EXPECT_EQ(CUSBMan::NextWriteId(), first + 2);
}

}  // namespace
