// The instrument model driven frame by frame, as the tool's update engine and transfer client
// drive it, without any USB.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "FrameHelpers.h"
#include "core/Checksum.h"
#include "osimage/OsImageBuilder.h"
#include "sim/model/EventLog.h"
#include "sim/model/Instrument.h"

using namespace SimTest;
using Sim::ImageType;

namespace {

// The same numbers stand in the header of a frame and in the protocol list the instrument reports.
constexpr std::uint32_t kCtrl = 7, kIT = 2, kUI = 6;

// Ctrl frames carry revision 0, IT and UI frames revision 1. The revision matters: the model
// ignores a Ctrl frame of revision 1 without an answer.
Bytes Ctrl(std::uint32_t message, const Bytes& body = {}) { return MakeFrame(kCtrl, 0, message, body); }
Bytes IT(std::uint32_t message, const Bytes& body = {}) { return MakeFrame(kIT, 1, message, body); }
Bytes UI(std::uint32_t message, const Bytes& body = {}) { return MakeFrame(kUI, 1, message, body); }

// Three zero bytes, a 32-bit length, then the characters without a terminator: "Ok" becomes 00 00
// 00 00 00 00 02 4F 6B.
Bytes TextBody(const std::string& text)
{
    Bytes body = {0, 0, 0};
    Put32(body, static_cast<std::uint32_t>(text.size()));
    body.insert(body.end(), text.begin(), text.end());
    return body;
}

// Two 16-bit fields left at 0, then the start address and the number of bytes the data requests
// will bring.
Bytes BeginBody(std::uint32_t address, std::uint32_t size)
{
    Bytes body;
    Put16(body, 0);
    Put16(body, 0);
    Put32(body, address);
    Put32(body, size);
    return body;
}

// The 4-byte count and the 18 bytes around a body make the 22 bytes that RunUpdate takes off the
// message size.
Bytes DataBody(const Bytes& data)
{
    Bytes body;
    Put32(body, static_cast<std::uint32_t>(data.size()));
    body.insert(body.end(), data.begin(), data.end());
    return body;
}

// The block is an index counted from 0, not a flash address.
Bytes EraseBody(std::uint32_t block)
{
    Bytes body;
    Put16(body, 0);
    Put16(body, 0);
    Put32(body, block);
    return body;
}

// Where an update stopped: the step whose acknowledgement was not 0, and that status.
struct UpdateOutcome {
    // Stays empty when no step was refused. "mode" means the instrument did not come back in its
    // update program; status stays 0 then, as no acknowledgement was involved.
    std::string failedAt;
    std::uint32_t status = 0;
    // Set from the protocol list, so it is also false when the run ended at "mode", before that
    // list was asked for.
    bool usedDisplay = false;
};

// Owns the instrument, the host that records its answers, and its log. A test may call Make
// several times: that replaces the instrument, but the recorded frames, departures and log lines
// pile up, which is why the helpers compare counts before and after a frame instead of expecting
// fixed ones.
class ModelTest : public ::testing::Test {
protected:
    void Make(const Sim::SimOptions& options)
    {
        // RunUpdate reads the message size from this copy, so it has to match the options the
        // instrument was built with.
        m_options = options;
        m_instrument = std::make_unique<Sim::CInstrument>(options, m_log);
        m_instrument->SetHost(&m_host);
    }

    // Sends one frame and returns the one answer it must get.
    Bytes Ask(const Bytes& frame)
    {
        // The count is compared right after HandleFrame, so the model has to deliver its answer
        // before that call returns.
        const std::size_t before = m_host.frames.size();
        m_instrument->HandleFrame(frame.data(), frame.size());
        EXPECT_EQ(m_host.frames.size(), before + 1) << "request " << Hex(frame);
        // 18 zero bytes are the shortest frame BodyOf can cut. The body is then empty, and Get16
        // or Get32 throws on it instead of reading a made-up status.
        if (m_host.frames.size() != before + 1)
            return Bytes(18, 0);
        EXPECT_TRUE(FrameIsSound(m_host.frames.back())) << Hex(m_host.frames.back());
        return m_host.frames.back();
    }

    // Sends one frame that gets no answer.
    void Tell(const Bytes& frame)
    {
        const std::size_t before = m_host.frames.size();
        m_instrument->HandleFrame(frame.data(), frame.size());
        EXPECT_EQ(m_host.frames.size(), before) << "unexpected answer to " << Hex(frame);
    }

    // The host's side of a reboot: the model asked to leave the bus; it comes back.
    void Reboot(std::uint8_t mode)
    {
        // The mode byte is 4 for the update program and 0 for the OS. The model may come back in
        // another mode than asked, so callers that depend on it must ask again. A failed ASSERT
        // leaves only this helper, not the test that called it.
        const std::size_t before = m_host.departures.size();
        Tell(Ctrl(4, {mode}));
        ASSERT_EQ(m_host.departures.size(), before + 1);
        ASSERT_TRUE(m_host.departures.back());
        m_instrument->FinishReboot();
    }

    // Byte 4 of the version answer tells what runs: 0 for the OS, 4 for the update program, the
    // same numbers Reboot sends.
    std::uint32_t RunningImageType() { return BodyOf(Ask(Ctrl(0)))[4]; }

    // The whole update as the tool runs it; stops at the first refused step.
    UpdateOutcome RunUpdate(const Bytes& image)
    {
        UpdateOutcome outcome;
        // An instrument that already runs its update program is not rebooted. Otherwise the mode
        // is asked for again after the reboot, since a fault can bring the OS back.
        if (RunningImageType() != 4) {
            Reboot(4);
            if (RunningImageType() != 4) {
                outcome.failedAt = "mode";
                return outcome;
            }
        }
        const Bytes protocols = BodyOf(Ask(Ctrl(2)));
        bool hasIT = false, hasUI = false;
        // Byte 0 is the number of entries, and each entry is a protocol byte and a revision byte,
        // so entry i sits at 1 + 2i and 2 + 2i. Only revision 1 of IT and UI counts as present.
        for (std::size_t i = 0; i < protocols[0]; ++i) {
            hasIT |= protocols[1 + 2 * i] == kIT && protocols[2 + 2 * i] == 1;
            hasUI |= protocols[1 + 2 * i] == kUI && protocols[2 + 2 * i] == 1;
        }
        EXPECT_TRUE(hasIT);
        outcome.usedDisplay = hasUI;
        bool hasText = false;
        if (hasUI) {
            const Bytes info = BodyOf(Ask(UI(4)));
            EXPECT_EQ(Get32(info, 0), 0u);
            // Byte 4 is the number of display items, and each takes 3 bytes from byte 5 on. An
            // item that starts with 0 is the text; without one, only progress is sent.
            for (std::size_t i = 0; i < info[4]; ++i)
                hasText |= info[5 + 3 * i] == 0;
            // UI answers begin with a 32-bit status, the IT acknowledgements below with a 16-bit
            // one.
            EXPECT_EQ(Get32(BodyOf(Ask(UI(0))), 0), 0u);
        }
        // The layout starts with a 16-bit count, expected to be 1, followed by the flash address
        // at 2 and the block size at 10. The bytes from 6 to 9 are not used here.
        const Bytes layout = BodyOf(Ask(IT(0)));
        EXPECT_EQ(Get16(layout, 0), 1u);
        const std::uint32_t address = Get32(layout, 2);
        const std::uint32_t blockSize = Get32(layout, 10);
        if (hasText)
            Tell(UI(6, TextBody("Erasing...")));
        if (hasUI)
            Tell(UI(7, {0, 1, 0, 0}));
        // Rounds up, so a partly filled last block is erased too: 102400 bytes in blocks of 16384
        // need 7 blocks, not 6.
        const std::uint32_t blocks = static_cast<std::uint32_t>((image.size() + blockSize - 1) / blockSize);
        // The lower bound of 1 erases block 0 even for an empty image.
        for (std::uint32_t block = 0; block < std::max(blocks, 1u); ++block) {
            const std::uint32_t status = Get16(BodyOf(Ask(IT(8, EraseBody(block)))), 0);
            if (status != 0)
                return {"erase", status, hasUI};
        }
        if (hasText)
            Tell(UI(6, TextBody("Receiving...")));
        // The begin request announces the exact image size, and the model refuses data beyond it
        // as well as an end before all of it has come.
        if (const std::uint32_t status = Get16(BodyOf(Ask(IT(2, BeginBody(address, static_cast<std::uint32_t>(image.size()))))), 0))
            return {"begin", status, hasUI};
        // Fills each frame up to the message size: 8192 - 22 leaves 8170 data bytes, so an image
        // of 102400 bytes takes 13 requests. Only messageSize is used, so a test with an update
        // program message size of its own cannot rely on this helper.
        const std::size_t chunk = m_options.messageSize - 22;
        std::uint16_t sum = 0;
        for (std::size_t offset = 0; offset < image.size(); offset += chunk) {
            const std::size_t length = std::min(chunk, image.size() - offset);
            // Progress starts at 30 and stays below 100, because the offset is always less than
            // the size. For 102400 bytes the 13th request starts at 98040, which gives 30 + 67 =
            // 97.
            if (hasUI)
                Tell(UI(7, {0, 1, 0, static_cast<std::uint8_t>(30 + 70 * offset / image.size())}));
            const Bytes data(image.begin() + offset, image.begin() + offset + length);
            if (const std::uint32_t status = Get16(BodyOf(Ask(IT(4, DataBody(data)))), 0))
                return {"data", status, hasUI};
            // The sum is carried from chunk to chunk and covers only acknowledged data; the end
            // request sends the total.
            sum = Quorl::Sum16(image.data() + offset, length, sum);
        }
        Bytes end;
        Put16(end, sum);
        if (const std::uint32_t status = Get16(BodyOf(Ask(IT(6, end))), 0))
            return {"end", status, hasUI};
        if (hasUI) {
            EXPECT_EQ(Get32(BodyOf(Ask(UI(2))), 0), 0u);
        }
        // Nothing is asked after this reboot, so an empty failedAt says only that the steps were
        // acknowledged. Whether the new image boots is for the test to check.
        Reboot(0);
        return outcome;
    }

    // 32 blocks of 16 KiB, larger than the test image, with messages small enough that the image
    // takes several data requests.
    static Sim::SimOptions SmallInstrument()
    {
        Sim::SimOptions options;
        options.flashSize = 512 * 1024;
        options.blockSize = 16 * 1024;
        options.messageSize = 8192;
        return options;
    }

    // The zero timeout makes this a look at what is already logged, without waiting; a negative
    // result means that no line matches. Lines logged before a second Make still count.
    bool Logged(const std::string& prefix) const { return m_log.WaitFor(prefix, std::chrono::milliseconds(0), 0) >= 0; }

    Sim::SimOptions m_options;
    Sim::CEventLog m_log;
    CRecordingHost m_host;
    // Declared last and so destroyed first, while the log and the host it was given still exist.
    std::unique_ptr<Sim::CInstrument> m_instrument;
};

// Built once and shared by the tests, so a test that wants to change it must take a copy. Its
// version is 312 and its build 45, the numbers expected after a reboot.
const Bytes& TestImage()
{
    static const Bytes image = OsImage::COsImageBuilder::Build(312, 45, 100 * 1024, 7);
    return image;
}

}  // namespace

TEST_F(ModelTest, WholeUpdateWithDisplay_FlashHoldsImageAndItsVersionBoots)
{
    Make(SmallInstrument());
    const UpdateOutcome outcome = RunUpdate(TestImage());

    EXPECT_EQ(outcome.failedAt, "");
    EXPECT_TRUE(outcome.usedDisplay);
    const auto& flash = m_instrument->FlashCopy();
    ASSERT_GE(flash.size(), TestImage().size());
    // Only the image's own length is compared; what the flash holds behind it is not looked at.
    EXPECT_TRUE(std::equal(TestImage().begin(), TestImage().end(), flash.begin()));
    EXPECT_EQ(m_instrument->Mode(), ImageType::Os);
    EXPECT_EQ(m_instrument->OsVersion(), 312);
    EXPECT_EQ(m_instrument->OsBuild(), 45);
    // RunUpdate sends no text after "Receiving...", so that one must still be there after the
    // reboot.
    EXPECT_EQ(m_instrument->DisplayText(), "Receiving...");
    EXPECT_GE(m_instrument->DisplayProgress(), 30);
    EXPECT_TRUE(Logged("event=boot mode=0 requested=0 image=valid version=312 build=45"));
    // The vendor requests that identification reads report the same.
    std::vector<std::uint8_t> out;
    // Control answers are little-endian, unlike the frames: 312 is 0x0138 and comes back as 38 01.
    ASSERT_TRUE(m_instrument->HandleControl({0xC0, 4, 0, 0, 2}, out));
    EXPECT_EQ(out, (std::vector<std::uint8_t>{312 & 0xFF, 312 >> 8}));
}

TEST_F(ModelTest, WholeUpdateWithoutDisplay_LeavesTheDisplayAlone)
{
    Sim::SimOptions options = SmallInstrument();
    options.faults.noDisplay = true;
    Make(options);
    const UpdateOutcome outcome = RunUpdate(TestImage());

    EXPECT_EQ(outcome.failedAt, "");
    EXPECT_FALSE(outcome.usedDisplay);
    EXPECT_EQ(m_instrument->OsVersion(), 312);
    // -1 is the value when no progress message has come; a message with progress 0 would show as
    // 0.
    EXPECT_EQ(m_instrument->DisplayProgress(), -1);
    EXPECT_FALSE(Logged("event=display"));
}

TEST_F(ModelTest, DisplayWithoutTextItem_OffersProgressOnly)
{
    // The UI protocol is still listed here, but its item list has no text entry, so RunUpdate
    // sends progress messages and no text.
    Sim::SimOptions options = SmallInstrument();
    options.faults.displayWithoutText = true;
    Make(options);
    const UpdateOutcome outcome = RunUpdate(TestImage());

    EXPECT_EQ(outcome.failedAt, "");
    EXPECT_EQ(m_instrument->DisplayText(), "");
    EXPECT_GE(m_instrument->DisplayProgress(), 30);
}

TEST_F(ModelTest, RefusedSteps_AcknowledgeWithStatusOne)
{
    struct Case {
        const char* name;
        std::function<void(Sim::SimFaults&)> inject;
        const char* failedAt;
    };
    // Block and data request numbers count from 0, so block 1 is refused after block 0 was
    // acknowledged, and chunk 2 is the third request.
    const Case cases[] = {
        {"erase of block 1", [](Sim::SimFaults& f) { f.refuseEraseBlock = 1; }, "erase"},
        {"begin", [](Sim::SimFaults& f) { f.refuseXfrBegin = true; }, "begin"},
        {"third data request", [](Sim::SimFaults& f) { f.refuseXfrDataChunk = 2; }, "data"},
        {"end", [](Sim::SimFaults& f) { f.refuseXfrEnd = true; }, "end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sim::SimOptions options = SmallInstrument();
        c.inject(options.faults);
        Make(options);
        const UpdateOutcome outcome = RunUpdate(TestImage());
        EXPECT_EQ(outcome.failedAt, c.failedAt);
        // An injected refusal gives status 1, which keeps it apart from the 3, 4 and 5 that the
        // model gives for requests that do not fit.
        EXPECT_EQ(outcome.status, 1u);
    }
}

TEST_F(ModelTest, DamagedImage_LeavesTheInstrumentInItsUpdateProgram)
{
    Make(SmallInstrument());
    // One flipped bit in a copy of the image. RunUpdate sums the damaged bytes it sends, so the
    // transfer itself is acknowledged to the end, and only the check at boot finds the damage.
    Bytes damaged = TestImage();
    damaged[damaged.size() / 2] ^= 0x01;
    EXPECT_EQ(RunUpdate(damaged).failedAt, "");

    EXPECT_EQ(m_instrument->Mode(), ImageType::UpdateProgram);
    // 0xFFFF is the version reported when no valid OS is in the flash.
    EXPECT_EQ(m_instrument->OsVersion(), 0xFFFF);
    // The prefix stops at "image=", so the test does not depend on the word that names the damage.
    // The OS was requested (0), yet the update program booted (4).
    EXPECT_TRUE(Logged("event=boot mode=4 requested=0 image="));
    EXPECT_EQ(BodyOf(Ask(Ctrl(6, {0})))[0], 3u) << "no OS version available";
}

TEST_F(ModelTest, WritingOverUnerasedFlash_OnlyClearsBits)
{
    Make(SmallInstrument());
    // The flash must hold a bootable OS at first, as the test needs old bytes to write over.
    ASSERT_EQ(RunningImageType(), 0u);
    Reboot(4);
    // Begin and data without erasing: the old image's bytes AND the new ones.
    ASSERT_EQ(Get16(BodyOf(Ask(IT(2, BeginBody(m_options.flashAddress, 4)))), 0), 0u);
    // Taken after the begin request and before the data, so the comparison shows what the data
    // request alone changed.
    const Bytes before = m_instrument->FlashCopy();
    // The pattern keeps the high half, the low half, all or none of the old bits: an old byte of
    // A5 under F0 becomes A0.
    const Bytes data = {0xF0, 0x0F, 0xFF, 0x00};
    ASSERT_EQ(Get16(BodyOf(Ask(IT(4, DataBody(data)))), 0), 0u);
    const Bytes after = m_instrument->FlashCopy();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(after[i], before[i] & data[i]) << i;
    // Erasing sets a block back to FF.
    ASSERT_EQ(Get16(BodyOf(Ask(IT(8, EraseBody(0)))), 0), 0u);
    const Bytes erased = m_instrument->FlashCopy();
    EXPECT_TRUE(std::all_of(erased.begin(), erased.begin() + m_options.blockSize, [](std::uint8_t b) { return b == 0xFF; }));
}

TEST_F(ModelTest, StayInOsAfterReboot_ComesBackRunningTheOs)
{
    Sim::SimOptions options = SmallInstrument();
    options.faults.stayInOsAfterReboot = true;
    Make(options);
    // The run ends before anything is erased, so the old OS stays in place.
    EXPECT_EQ(RunUpdate(TestImage()).failedAt, "mode");
    EXPECT_EQ(m_instrument->Mode(), ImageType::Os);
}

TEST_F(ModelTest, RebootFaults_DecideWhetherTheInstrumentComesBack)
{
    Sim::SimOptions options = SmallInstrument();
    // Counts reboots from 1: the first one comes back, the second does not. Reboot() cannot be
    // used for this, as it insists on a return.
    options.faults.noReturnAfterReboot = 2;
    Make(options);
    Tell(Ctrl(4, {4}));
    Tell(Ctrl(0));  // off the bus: nothing is taken
    m_instrument->FinishReboot();
    // Needs FinishReboot first, because an instrument that is off the bus takes no frame, as the
    // line before it shows.
    Tell(Ctrl(4, {0}));
    EXPECT_EQ(m_host.departures, (std::vector<bool>{true, false}));
}

TEST_F(ModelTest, WrongVersionAfterRestart_ReportsOneAbove)
{
    Sim::SimOptions options = SmallInstrument();
    options.faults.wrongVersionAfterRestart = true;
    Make(options);
    EXPECT_EQ(m_instrument->OsVersion(), options.osVersion) << "only after a restart";
    EXPECT_EQ(RunUpdate(TestImage()).failedAt, "");
    // The image carries 312, and the fault adds one to it after the restart. The frame answer
    // below must agree: its version is the 16-bit field behind a leading status byte.
    EXPECT_EQ(m_instrument->OsVersion(), 313);
    EXPECT_EQ(Get16(BodyOf(Ask(Ctrl(6, {0}))), 1), 313u);
}

// A fault that waits for a request or a moment the run never comes to is named at the end, as
// instrument-sim's option gives it; one that struck is not.
TEST_F(ModelTest, UnusedFaults_NameTheFaultsThatNeverStruck)
{
    struct Case {
        const char* name;
        std::function<void(Sim::SimFaults&)> inject;
        const char* failedAt;
        std::vector<std::string> unused;
    };
    // In the second case the faults lie beyond the run: an image of 102400 bytes makes 13 data
    // requests, far from the 500th or number 900, and an update reboots twice, not three times.
    // The wrong version does strike, so it is not listed. In the third case the refused erase
    // strikes and ends the run before the second reboot request, and RunUpdate does not send Ctrl
    // 6 at all.
    const Case cases[] = {
        {"none asked for", [](Sim::SimFaults&) {}, "", {}},
        {"requests and steps the update never comes to, and one that strikes",
         [](Sim::SimFaults& f) {
             f.noAnswer = {kIT, 4, 500};
             f.badCrc = {kUI, 9, 0};
             f.stallIn = {14, 0, 0};
             f.refuseXfrDataChunk = 900;
             f.noReturnAfterReboot = 3;
             f.wrongVersionAfterRestart = true;
         },
         "",
         {"option=no-answer value=it:4:500", "option=bad-crc value=ui:9", "option=stall-in value=14:0",
          "option=refuse-data value=900", "option=no-return value=3"}},
        {"an update that stops before the faults' moments",
         [](Sim::SimFaults& f) {
             f.refuseEraseBlock = 1;
             f.refuseXfrEnd = true;
             f.unplugOn = {kCtrl, 4, 2};
             f.stallOut = {kCtrl, 6};
         },
         "erase", {"option=unplug-on value=ctrl:4:2", "option=stall-out value=ctrl:6", "option=refuse-end"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sim::SimOptions options = SmallInstrument();
        c.inject(options.faults);
        Make(options);
        EXPECT_EQ(RunUpdate(TestImage()).failedAt, c.failedAt);
        // Whole lists are compared, so the order counts too. An occurrence of 0 is left out of the
        // text, as in "ui:9", and a protocol without a short name is given as its number, as in
        // "14:0".
        EXPECT_EQ(m_instrument->UnusedFaults(), c.unused);
    }
}

TEST_F(ModelTest, NoAnswerBadCrcAndUnplug_HitTheChosenOccurrenceOnly)
{
    Sim::SimOptions options = SmallInstrument();
    // Occurrences count from 1 and go by protocol and message, not by body: the Ctrl 6 requests
    // below carry different bodies and still count together.
    options.faults.noAnswer = {kCtrl, 6, 2};
    options.faults.badCrc = {kCtrl, 0, 1};
    options.faults.unplugOn = {kCtrl, 2, 1};
    Make(options);

    // Goes past Ask, which would fail on the corrupted CRC. 18 is the size of a frame with an
    // empty body.
    m_instrument->HandleFrame(Ctrl(0).data(), 18);
    ASSERT_EQ(m_host.frames.size(), 1u);
    EXPECT_FALSE(FrameIsSound(m_host.frames[0])) << "first version query: corrupted CRC";
    Ask(Ctrl(0));
    Ask(Ctrl(6, {0}));
    Tell(Ctrl(6, {0}));  // the second CQryVersionSpec goes unanswered
    // The third request is answered again, so the fault struck only once.
    Ask(Ctrl(6, {4}));
    Tell(Ctrl(2));       // the protocol query takes the instrument off the bus
    // False means that the instrument does not come back, unlike in a normal reboot. The last
    // request must therefore stay unanswered.
    EXPECT_EQ(m_host.departures, std::vector<bool>{false});
    Tell(Ctrl(0));
}

TEST_F(ModelTest, ReportedSizes_FollowTheOptions)
{
    Sim::SimOptions options = SmallInstrument();
    options.messageSize = 4096;
    options.blockSize = 4096;
    // Starting in the update program makes the layout request possible without a reboot.
    options.initialMode = ImageType::UpdateProgram;
    Make(options);
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(m_instrument->HandleControl({0xC0, 8, 0, 0, 4}, out));
    // 4096 is 0x1000, sent little-endian as 00 10 00 00. No size of its own is set for the update
    // program, so it reports messageSize.
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0x00, 0x10, 0x00, 0x00}));
    const Bytes layout = BodyOf(Ask(IT(0)));
    EXPECT_EQ(Get32(layout, 2), options.flashAddress);
    EXPECT_EQ(Get32(layout, 10), 4096u);
}

TEST_F(ModelTest, UpdateProgramsOwnMessageSize_IsReportedAndLongerFramesAreDropped)
{
    Sim::SimOptions options = SmallInstrument();
    options.messageSize = 4096;
    options.updaterMessageSize = 1024;
    Make(options);
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(m_instrument->HandleControl({0xC0, 8, 0, 0, 4}, out));
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0x00, 0x10, 0x00, 0x00})) << "the OS's";
    Tell(Ctrl(30, Bytes(2000, 0)));  // fits the OS's size: taken (an unknown message, ignored)
    EXPECT_FALSE(Logged("event=frame-too-long"));

    // The limit changes with the running image, which is why 2018 bytes passed before this reboot
    // and 1025 bytes are dropped after it.
    Reboot(4);
    ASSERT_TRUE(m_instrument->HandleControl({0xC0, 8, 0, 0, 4}, out));
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0x00, 0x04, 0x00, 0x00})) << "the update program's";
    // One data byte more than fits: 1003 bytes plus 22 make a frame of 1025.
    Tell(IT(4, DataBody(Bytes(1024 - 22 + 1, 0x5A))));
    EXPECT_TRUE(Logged("event=frame-too-long length=1025 limit=1024"));
}

TEST_F(ModelTest, EmptyLayoutAndStrayReply_Faults)
{
    Sim::SimOptions options = SmallInstrument();
    options.initialMode = ImageType::UpdateProgram;
    options.faults.emptyLayout = true;
    // The fault waits for IT message 0, the layout request sent below.
    options.faults.strayVersionSpecOn.protocol = kIT;
    options.faults.strayVersionSpecOn.message = 0;
    Make(options);
    const std::size_t before = m_host.frames.size();
    // Ask allows exactly one answer, and this request gets two, so the frame is handed over
    // directly.
    m_instrument->HandleFrame(IT(0).data(), IT(0).size());
    ASSERT_EQ(m_host.frames.size(), before + 2) << "the stray reply, then the layout";
    EXPECT_EQ(Get32(m_host.frames[before], 4), kCtrl);
    EXPECT_EQ(Get32(m_host.frames[before], 12), 7u) << "CRpyVersionSpec";
    EXPECT_EQ(Get16(BodyOf(m_host.frames[before + 1]), 0), 0u) << "table 0 is empty";
}

TEST_F(ModelTest, ControlRequests_AnswerTheTenVendorRequestsAndStallTheRest)
{
    Sim::SimOptions options = SmallInstrument();
    options.osVersion = 205;
    options.osBuild = 1234;
    Make(options);
    // The setup fields are request type, request, value, index and length, as in a USB setup
    // packet. Type 0xC0 is a vendor read from the device, 0xC1 one from an interface, whose number
    // is in the index.
    struct Case {
        Sim::SetupPacket setup;
        std::vector<std::uint8_t> expected;  // empty: stall
    };
    const Case cases[] = {
        {{0xC0, 0, 0, 0, 2}, {0x01, 0x00}},
        {{0xC0, 1, 0, 0, 2}, {0x02, 0x00}},
        {{0xC0, 2, 0, 0, 2}, {0x00, 0x00}},          // runs the OS
        {{0xC0, 3, 0, 0, 2}, {0x00, 0x00}},          // release build
        {{0xC0, 4, 0, 0, 2}, {205, 0x00}},
        {{0xC0, 5, 0, 0, 2}, {1234 & 0xFF, 1234 >> 8}},
        {{0xC1, 9, 0, 0, 2}, {0x00, 0x00}},          // main processor
        {{0xC0, 7, 0, 0, 2}, {150, 0x00}},           // update program version
        {{0xC0, 8, 0, 0, 4}, {0x00, 0x20, 0x00, 0x00}},
        {{0xC1, 9, 0, 1, 2}, {}},                    // no interface 1
        {{0xC0, 10, 0, 0, 2}, {}},
        {{0x80, 6, 0x0305, 0x0409, 255}, {}},        // no string 5
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.setup.request));
        std::vector<std::uint8_t> out;
        // HandleControl returns false for a stall, which a case asks for by expecting no bytes.
        EXPECT_EQ(m_instrument->HandleControl(c.setup, out), !c.expected.empty());
        if (!c.expected.empty()) {
            EXPECT_EQ(out, c.expected);
        }
    }
    std::vector<std::uint8_t> text;
    // Request 6 returns text instead of a number, so it is checked apart from the table.
    ASSERT_TRUE(m_instrument->HandleControl({0xC1, 6, 0, 0, 255}, text));
    EXPECT_EQ(std::string(text.begin(), text.end()), "Vell Karsto HX main processor");
    std::vector<std::uint8_t> product;
    // A standard string descriptor read: the value 0x0302 means type 3 (string), index 2, and
    // 0x0409 is US English. Only 2 bytes are asked for, yet the first must still give the full
    // length, 2 + 2 * 14 = 30, so a host can read the rest with a second request.
    ASSERT_TRUE(m_instrument->HandleControl({0x80, 6, 0x0302, 0x0409, 2}, product));
    EXPECT_EQ(product.size(), 2u) << "cut to wLength";
    EXPECT_EQ(product[0], 2 + 2 * 14) << "bLength of \"Vell Karsto HX\"";
}

TEST_F(ModelTest, MalformedFrames_AreLoggedAndDropped)
{
    Make(SmallInstrument());
    Bytes badCrc = Ctrl(0);
    badCrc.back() ^= 1;
    Bytes shortFrame = Ctrl(0);
    shortFrame.resize(10);
    Bytes wrongLength = Ctrl(0);
    // Byte 3 is the low byte of the length field, so the frame claims 40 bytes and has 18.
    wrongLength[3] = 40;
    for (const Bytes& frame : {badCrc, shortFrame, wrongLength, Bytes{}}) {
        SCOPED_TRACE(Hex(frame));
        Tell(frame);
    }
    EXPECT_TRUE(Logged("event=bad-frame error=2"));
    EXPECT_TRUE(Logged("event=bad-frame error=3"));
    // Unknown revisions and message ids are ignored without an answer.
    Tell(MakeFrame(kCtrl, 1, 0));
    Tell(Ctrl(10));
    Tell(MakeFrame(20, 0, 0));
    // The instrument still answers afterwards.
    Ask(Ctrl(0));
}

TEST_F(ModelTest, DataRequestsThatDoNotFit_AreRefusedWithoutTouchingFlash)
{
    Sim::SimOptions options = SmallInstrument();
    options.initialMode = ImageType::UpdateProgram;
    Make(options);
    const Bytes before = m_instrument->FlashCopy();
    const Bytes data = DataBody({1, 2, 3, 4});
    // The status tells the reason: 4 for no open transfer, 3 for bytes outside the announced or
    // available range, 5 for a count that the frame does not hold.
    EXPECT_EQ(Get16(BodyOf(Ask(IT(4, data))), 0), 4u) << "no transfer open";
    // Starts 2 bytes before the end of the flash and announces 4, so 2 would not fit.
    EXPECT_EQ(Get16(BodyOf(Ask(IT(2, BeginBody(options.flashAddress + options.flashSize - 2, 4)))), 0), 3u)
        << "runs past the flash";
    // Opens a transfer of 2 bytes, which the 4 bytes sent next exceed. A refused data request
    // leaves the transfer open, or the next one would get 4.
    ASSERT_EQ(Get16(BodyOf(Ask(IT(2, BeginBody(options.flashAddress, 2)))), 0), 0u);
    EXPECT_EQ(Get16(BodyOf(Ask(IT(4, data))), 0), 3u) << "more than announced";
    Bytes lying;
    Put32(lying, 100);  // claims more bytes than the frame holds
    lying.insert(lying.end(), {1, 2});
    // 100 bytes would also be more than announced, so getting 5 and not 3 shows that the count is
    // checked against the frame first.
    EXPECT_EQ(Get16(BodyOf(Ask(IT(4, lying))), 0), 5u);
    EXPECT_EQ(m_instrument->FlashCopy(), before);
    Bytes end;
    Put16(end, 0);
    // With no data taken the sum of 0 matches, so the refusal comes from the missing bytes.
    EXPECT_EQ(Get16(BodyOf(Ask(IT(6, end))), 0), 3u) << "data missing";
}
