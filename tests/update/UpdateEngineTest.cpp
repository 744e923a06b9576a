/*
 * Plays an instrument's side of an OS update to CUpdateEngine and checks the engine's state, the
 * frames it sends, what it shows and the failure it reports. A test first queues the expected
 * frames with their answers on the scripted port, then starts an update or posts a port event, and
 * the event loop carries the exchange until the script leaves a request unanswered. The fixture's
 * helpers build on Connected and each stop at a known state, from which the tests go on. Tables of
 * cases take a new engine and port for each row where one row's state would disturb the next. The
 * time scale and the application's counters outlive an engine, so the tests reset them.
 */
#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EventLoop.h"
#include "ProgressRecorder.h"
#include "ScriptedPort.h"
#include "TestApp.h"
#include "TransferScript.h"
#include "osimage/OsImageBuilder.h"
#include "update/UpdateEngine.h"

using namespace TestSupport;
using EngineState = CUpdateEngine::EngineState;
using Fenwix::Port::CTimeoutHandler;

// Names the value in a failure's message, rather than its bytes.
void PrintTo(InstrumentOs os, std::ostream* out)
{
    // The index is the enumerator's numeric value, so the names must stay in the order of the
    // enum, and a new enumerator needs a name here as well.
    const char* const names[] = {"Unchanged", "Incomplete", "NewOsWritten"};
    *out << names[static_cast<int>(os)];
}

namespace {

constexpr std::uint16_t kImageVersion = 205;   // odd: shown with its build
constexpr std::uint16_t kImageBuild = 1234;
// Even, so the status line shows it as v2.04 without the build, while the image's 205 appears as
// v2.05 with its build 1234.
constexpr std::uint16_t kOldVersion = 204;
constexpr std::uint16_t kOldBuild = 7;
// Of each data message 22 bytes are not image data, so this size gives chunks of 4096 - 22 = 4074
// bytes.
constexpr std::uint32_t kMessageSize = 4096;
// Countdowns that must elapse in a test run this much faster: the 20000 ms reply wait and the
// 60000 ms wait for a rebooting instrument in a second each. A second leaves a loaded machine
// time for the steps a test takes before the countdown may elapse.
constexpr std::int32_t kQuickScale = 20;
constexpr std::int32_t kQuickRebootScale = 60;

// Built once and kept for the whole run. TransferPlan stores a pointer to this vector, and the
// tests pass its data to the engine several times, so a temporary copy would not do.
const std::vector<std::uint8_t>& Image()
{
    static const std::vector<std::uint8_t> image =
        OsImage::COsImageBuilder::Build(kImageVersion, kImageBuild, 20000, 7);
    return image;
}

std::uint32_t ImageSize() { return static_cast<std::uint32_t>(Image().size()); }

Fenwix::USB::CUSBDeviceInfo InUpdater(std::uint32_t messageSize = kMessageSize)
{
    // Keeps the old version and build; only the mode differs from an instrument that runs its OS.
    // The 4 is the number that the reboot request and the running-program reply also carry for the
    // update program.
    Fenwix::USB::CUSBDeviceInfo info = Instrument(kOldVersion, kOldBuild, messageSize);
    info.SetFirmwareMode(4);
    return info;
}

// The members are public because the case tables reach them from lambdas through an
// UpdateEngineTest reference. Inside a TEST_F body, which belongs to a derived class, protected
// members could not be used through a reference to the base.
class UpdateEngineTest : public testing::Test
{
public:
    void SetUp() override
    {
        // The counters live in the application object, not in the fixture, so without this a test
        // would start with what the one before it left there.
        TestApp().ResetUpdateDoneCount();
        engine = std::make_unique<CUpdateEngine>(&progress, port.get());
        ASSERT_TRUE(engine->LoadResourceImage(Image().data(), ImageSize()));
    }

    void TearDown() override
    {
        // Handles what is still queued before looking at the script, so that a frame whose sending
        // waits for an event is not counted as missing.
        RunPending();
        EXPECT_TRUE(port->ScriptDone()) << "not every scripted frame was sent";
        engine.reset();
        // The scale is a static setting and would otherwise speed up the countdowns of the tests
        // that follow.
        CTimeoutHandler::SetTimeScale(1);
    }

    // An instrument running its OS arrives and answers both version questions; Idle again.
    void Connected(std::uint32_t messageSize = kMessageSize)
    {
        // Queued before the connection is posted, because the engine asks both questions on its
        // own once the instrument is there.
        port->Script({
            {Frames::QryVersionSpec(0), {Reply(Frames::RpyVersionSpec(0, kOldVersion, kOldBuild))}},
            {Frames::QryVersionSpec(4), {Reply(Frames::RpyVersionSpec(0, 101, 3))}},
        });
        // Post also waits out the quiet time after the connection. Without that wait the two
        // questions would not have been sent yet when the state is checked.
        Post(Connect(Instrument(kOldVersion, kOldBuild, messageSize)));
        // A failed ASSERT leaves only this helper, not the test that called it, so the first
        // failure reported is the one to read when several follow.
        ASSERT_EQ(engine->GetState(), EngineState::Idle);
    }

    // Connected, the update started, the instrument asked which program it runs (unanswered).
    void AwaitingVersion()
    {
        Connected();
        // Expected without an answer, which holds the engine in AwaitVersion. A test can then
        // supply a reply, a disconnection or a timeout of its own.
        port->Expect(Frames::QryVersion());
        // The question goes out within ProcessFile itself, so the state can be checked without
        // running the event loop.
        ASSERT_TRUE(engine->ProcessFile(Image().data(), ImageSize()));
        ASSERT_EQ(engine->GetState(), EngineState::AwaitVersion);
    }

    // Up to the reboot request into the update program (the instrument has not left yet).
    void RebootingToUpdate()
    {
        Connected();
        // Program 0 is the OS. This reply makes the engine ask for a reboot into program 4 instead
        // of asking for the protocols.
        port->Expect(Frames::QryVersion(), {Reply(Frames::RpyVersion(0))});
        // No disconnection is attached to the request, so the engine stays in RebootingToUpdate
        // until the test posts one.
        port->Expect(Frames::ReqReboot(4));
        engine->ProcessFile(Image().data(), ImageSize());
        // Delivers the scripted version reply, on which the engine sends the reboot request.
        RunPending();
        ASSERT_EQ(engine->GetState(), EngineState::RebootingToUpdate);
    }

    // Up to the transfer, without display: the instrument runs its update program.
    void Transferring()
    {
        Connected();
        // The protocol pair that starts with 2 is needed for the transfer to begin. The pair that
        // starts with 6 is left out, so the engine skips the display exchange and its next frame
        // is the memory query, which stays unanswered here.
        port->Script({
            {Frames::QryVersion(), {Reply(Frames::RpyVersion(4))}},
            {Frames::QryProtocol(), {Reply(Frames::RpyProtocol({{2, 1}, {7, 0}}))}},
            {Frames::ITQryInfo(), {}},
        });
        engine->ProcessFile(Image().data(), ImageSize());
        RunPending();
        ASSERT_EQ(engine->GetState(), EngineState::Transferring);
    }

    // A whole transfer, without display, up to the restart request into the OS (the instrument
    // has not left yet).
    void Restarting()
    {
        Connected();
        port->Script({
            {Frames::QryVersion(), {Reply(Frames::RpyVersion(4))}},
            {Frames::QryProtocol(), {Reply(Frames::RpyProtocol({{2, 1}, {7, 0}}))}},
        });
        // The chunk size must match the message size that Connected reported, 4096 - 22 = 4074, or
        // the data frames would not fit the script. The one erase request holds as long as the
        // image fits in a block of 0x10000 = 65536 bytes.
        port->Script(TransferRows({&Image(), kMessageSize - 22, 0x10000, 0x10000, 1}));
        // Follows the transfer rows because the engine asks for the restart only after the
        // transfer's end is acknowledged. With no disconnection attached, it stays in Restarting.
        port->Expect(Frames::ReqReboot(0));
        engine->ProcessFile(Image().data(), ImageSize());
        RunPending();
        ASSERT_EQ(engine->GetState(), EngineState::Restarting);
    }

    // A new engine on a new port, as at start-up (the carried image not loaded).
    void FreshEngine()
    {
        // The engine holds a plain pointer to the port, so it must go before the port is replaced.
        // The recorder stays and keeps its entries; a caller that compares whole lists clears it.
        // TearDown looks only at the port in use at the end, so a loop that replaces ports checks
        // the script itself where that matters.
        engine.reset();
        port = std::make_unique<CScriptedPort>();
        engine = std::make_unique<CUpdateEngine>(&progress, port.get());
    }

    // Handles the event and what follows, including the quiet time after a connection.
    void Post(PortEvent event)
    {
        port->PostEvent(std::move(event));
        RunPending();
        // A connection starts a quiet time in which the engine asks nothing. The wait ends with
        // it, and the second RunPending handles the events that follow from the first question.
        // After other events no such countdown runs and this block is skipped.
        if (Settling())
        {
            EXPECT_TRUE(RunUntil([&] { return !Settling(); }));
            RunPending();
        }
    }

    bool Settling() const
    {
        // The quiet time has no state that is checked here; it is recognised by the length of the
        // running countdown. That works as long as its length differs from the 20000 ms reply wait
        // and the 60000 ms reboot wait.
        return engine->IsRunning() && engine->GetTimeoutDuration() == CUpdateEngine::kConnectSettleMs;
    }

    // Declared before the engine, so that it is destroyed after it: members go in reverse order,
    // and the engine points to both the port and the recorder.
    std::unique_ptr<CScriptedPort> port = std::make_unique<CScriptedPort>();
    CProgressRecorder progress;
    std::unique_ptr<CUpdateEngine> engine;
};

}  // namespace

// --- a whole update, message by message -----------------------------------------------------

namespace TestSupport {

// The variant's name in messages and test lists, rather than its value's bytes.
void PrintTo(Display display, std::ostream* os)
{
    // GoogleTest finds this overload by the namespace of its argument, which is why it stands in
    // TestSupport beside Display. The names also become part of the test names, so they may hold
    // only letters, digits and underscores.
    switch (display)
    {
    case Display::None: *os << "NoDisplay"; return;
    case Display::WithText: *os << "DisplayWithText"; return;
    case Display::WithoutText: *os << "DisplayWithoutText"; return;
    }
}

}  // namespace TestSupport

// Runs the same update once per display variant, with the fixture set up anew each time.
class WholeUpdate : public UpdateEngineTest, public testing::WithParamInterface<Display> {};

TEST_P(WholeUpdate, RebootsTransfersRestartsAndVerifies)
{
    const Display display = GetParam();
    // Four erase blocks and four chunks, the last one short.
    const std::uint32_t quarter = (ImageSize() + 3) / 4;
    // Rounding the quarter up makes the last piece shorter: 10 bytes would give a quarter of 3 and
    // pieces of 3, 3, 3 and 1. A size divisible by 4 would give four equal pieces and leave the
    // short chunk untested.
    ASSERT_NE(ImageSize() % 4, 0u) << "the image should end with a short chunk";
    // Adds the 22 bytes that carry no image data, so that the engine arrives at a chunk size of
    // exactly one quarter.
    const std::uint32_t messageSize = quarter + 22;

    Connected(messageSize);
    // The pair that starts with 6 is offered only when there is a display, and it is what makes
    // the engine send the display frames that TransferRows puts into the script.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> offered = {{2, 1}, {7, 0}};
    if (display != Display::None)
        offered.push_back({6, 1});
    // The reboot row carries two events: the instrument leaves and returns in its update program.
    // The engine then asks again which program runs, and the answer 4 in place of 0 lets it go on
    // to the protocols.
    port->Script({
        {Frames::QryVersion(), {Reply(Frames::RpyVersion(0))}},
        {Frames::ReqReboot(4), {Disconnect(), Connect(InUpdater(messageSize))}},
        {Frames::QryVersion(), {Reply(Frames::RpyVersion(4))}},
        {Frames::QryProtocol(), {Reply(Frames::RpyProtocol(offered))}},
    });
    // The display shows one scale for both phases. Four erases share the first 30: 30 * 1 / 4 =
    // 7.5 shows 7, and 22.5 shows 22. Four chunks share the other 70: 30 + 17.5 = 47.5 shows 47,
    // and 82.5 shows 82. The last value, 100, comes before the transfer's end. Without a display
    // the values go unused.
    port->Script(TransferRows({&Image(), quarter, 0x10000, quarter, 4, display, {0, 7, 15, 22},
                               {30, 47, 65, 82, 100}}));
    // Returns with the version and the build of the image, which is what the engine compares to
    // call the update complete.
    port->Expect(Frames::ReqReboot(0), {Disconnect(), Connect(Instrument(kImageVersion, kImageBuild, messageSize))});

    ASSERT_TRUE(engine->ProcessFile(Image().data(), ImageSize()));
    // Checked before the event loop runs: the engine is busy from the moment ProcessFile accepts
    // the image.
    EXPECT_TRUE(engine->IsBusy());
    RunPending();

    EXPECT_TRUE(port->ScriptDone());
    EXPECT_EQ(engine->GetState(), EngineState::Idle);
    EXPECT_FALSE(engine->IsBusy());
    EXPECT_EQ(TestApp().GetUpdateDoneCount(), 1);
    EXPECT_EQ(progress.Of("message"),
              (std::vector<std::string>{"Rebooting to update mode...", "Freeing space for update...",
                                        "Sending update...", "Restarting...",
                                        "Waiting for reboot to complete...", "Update completed successfully."}));
    // The recorder's percentages start again for each phase, unlike the display's: 0 to 100 over
    // four erases, then 0 to 100 over four chunks, in steps of 25. They are the same for the three
    // display variants.
    EXPECT_EQ(progress.Of("percent"),
              (std::vector<std::string>{"0", "25", "50", "75", "100", "0", "25", "50", "75", "100"}));
    // The one entry comes from LoadResourceImage in SetUp; ProcessFile adds none.
    EXPECT_EQ(progress.Of("image"), std::vector<std::string>{"v2.05, build 1234"});
    // Only the first connection produces a status line. The two connections during the update are
    // taken as steps of it and start no version questions.
    EXPECT_EQ(progress.Of("status"), std::vector<std::string>{"Your current OS is v2.04."});
}

// The generator prints the value through PrintTo, so a failing variant appears in the test list
// under its name instead of an index.
INSTANTIATE_TEST_SUITE_P(Displays, WholeUpdate,
                         testing::Values(Display::None, Display::WithText, Display::WithoutText),
                         [](const testing::TestParamInfo<Display>& info) { return testing::PrintToString(info.param); });

TEST_F(UpdateEngineTest, InstrumentAlreadyInItsUpdateProgram_GetsNoRebootRequest)
{
    Connected();
    // The protocol question comes straight after the reply 4, so a reboot request between them
    // would not match the script. It is left unanswered to stop the engine there.
    port->Script({
        {Frames::QryVersion(), {Reply(Frames::RpyVersion(4))}},
        {Frames::QryProtocol(), {}},
    });
    engine->ProcessFile(Image().data(), ImageSize());
    RunPending();
    EXPECT_EQ(engine->GetState(), EngineState::AwaitProtocol);
}

TEST_F(UpdateEngineTest, StillInItsOsAfterTheReboot_FailsWithoutASecondReboot)
{
    RebootingToUpdate();
    // The second question is sent after the reconnection and is again answered with 0. Having
    // asked for a reboot once, the engine now fails; asking again could go on without end.
    port->Expect(Frames::QryVersion(), {Reply(Frames::RpyVersion(0))});
    Post(Disconnect());
    // A disconnection is expected after the reboot request, so it moves the update forward here,
    // whereas in AwaitVersion it counts as lost contact.
    EXPECT_EQ(engine->GetState(), EngineState::AwaitUpdateModeConnect);
    EXPECT_TRUE(engine->IsBusy());
    Post(Connect(Instrument(kOldVersion, kOldBuild)));
    EXPECT_EQ(progress.Last("message"), "ERROR: Synth is still not in update mode after reboot.");
    EXPECT_EQ(engine->GetState(), EngineState::Failed);
    // TearDown checks that nothing beyond the script (no second reboot) was sent.
}

// --- versions ------------------------------------------------------------------------------

TEST(UpdateEngineFormat, EvenVersionsShowNoBuild_OddVersionsShowTheirBuild)
{
    EXPECT_EQ(CUpdateEngine::FormatVersion(312, 45), "v3.12");
    EXPECT_EQ(CUpdateEngine::FormatVersion(313, 45), "v3.13, build 45");
    EXPECT_EQ(CUpdateEngine::FormatVersion(200, 0), "v2.00");
    // The last two digits are the minor version, padded with a zero: 7 becomes 0 and 07. It is
    // odd, so the build follows, here the largest value of 16 bits.
    EXPECT_EQ(CUpdateEngine::FormatVersion(7, 65535), "v0.07, build 65535");
}

// Result 3 stands for a version the instrument cannot give. Neither question depends on the
// other's success, and the update is offered in each of the cases, since an instrument whose OS
// version is unreadable may be the one that needs it.
TEST_F(UpdateEngineTest, VersionSpecNotAvailable_StillAsksBoth_AndEnablesTheUpdate)
{
    struct Case
    {
        std::uint32_t osResult;
        std::uint32_t bootResult;
        std::vector<std::string> statuses;
    };
    // In the second case the boot text comes before the OS version, although the OS is asked
    // first: the engine keeps the OS version and shows it only after the second reply.
    const Case cases[] = {
        {3, 0, {"Connected, but unable to get OS version and build."}},
        {0, 3, {"Connected, but unable to get boot version and build.", "Your current OS is v3.12."}},
        {0, 0, {"Your current OS is v3.12."}},
    };
    for (const Case& c : cases)
    {
        FreshEngine();
        progress.Clear();
        port->Script({
            {Frames::QryVersionSpec(0), {Reply(Frames::RpyVersionSpec(c.osResult, 312, 45))}},
            {Frames::QryVersionSpec(4), {Reply(Frames::RpyVersionSpec(c.bootResult, 100, 1))}},
        });
        Post(Connect(Instrument(312, 45)));
        EXPECT_TRUE(port->ScriptDone());
        EXPECT_EQ(progress.Of("status"), c.statuses) << c.osResult << "/" << c.bootResult;
        // The whole list is compared, so the button must be enabled exactly once for each
        // connection.
        EXPECT_EQ(progress.Of("enable"), std::vector<std::string>{"1"});
        EXPECT_EQ(engine->GetState(), EngineState::Idle);
    }
}

TEST_F(UpdateEngineTest, CarriedImage_IsShownWithItsVersion_OrRefusedWithItsText)
{
    using OsImage::COsImageBuilder;
    std::vector<std::uint8_t> brokenBin = Image();
    brokenBin[32 + 100] ^= 0xFF;  // inside the OS file's header, covered by its checksum
    std::vector<std::uint8_t> entry0AtOffset0 = Image();
    // Zeroes only the offset of entry 0 and leaves the rest of the table as it was. The image
    // therefore gets past the table check and is refused one step later, with the parse error
    // instead.
    std::fill(entry0AtOffset0.begin(), entry0AtOffset0.begin() + 4, 0);
    const std::vector<std::uint8_t> notAContainer(64, 0xFF);
    struct Case
    {
        const char* what;
        std::vector<std::uint8_t> image;
        bool usable;
        std::vector<std::string> calls;
    };
    // The cases follow the order of the engine's checks: the container table, then its entries,
    // then the OS file's checksum. Each refusal must give the text of the check that caught it.
    const Case cases[] = {
        {"even version", COsImageBuilder::Build(312, 45, 4000, 1), true, {"image v3.12"}},
        {"odd version", COsImageBuilder::Build(313, 45, 4000, 1), true, {"image v3.13, build 45"}},
        {"not a container", notAContainer, false,
         {"status ERROR: Resource CAB-file does not validate.", "message ERROR: Resource CAB-file does note validate."}},
        {"entry 0 at offset 0", entry0AtOffset0, false,
         {"status ERROR: Resource CAB-file parse error.", "message ERROR: Resource CAB-file parse error."}},
        {"OS file damaged", brokenBin, false,
         {"status ERROR: OS BinFile seems broken. Checksum does not match.",
          "message ERROR: OS BinFile seems broken. Checksum does not match."}},
    };
    for (const Case& c : cases)
    {
        progress.Clear();
        // One engine loads the images one after another, so a refused image must not depend on
        // what was loaded before it.
        EXPECT_EQ(engine->LoadResourceImage(c.image.data(), static_cast<std::uint32_t>(c.image.size())), c.usable)
            << c.what;
        // Calls holds everything the recorder received, in order. A usable image may therefore add
        // nothing beyond its version line, and a refused one gives its status before its message.
        EXPECT_EQ(progress.Calls(), c.calls) << c.what;
    }
}

// --- refusals to start ---------------------------------------------------------------------

TEST_F(UpdateEngineTest, ProcessFile_Refusals_ShowTheirTextAndChangeNothing)
{
    // No instrument.
    EXPECT_FALSE(engine->ProcessFile(Image().data(), ImageSize()));
    EXPECT_EQ(progress.Last("message"), "ERROR: No Vell Karsto HX connected.");
    EXPECT_EQ(engine->GetState(), EngineState::Idle);
    // A refusal records its cause while the state stays Idle, so the user can try again.
    // GetFailure alone therefore does not tell whether the engine has failed.
    EXPECT_EQ(engine->GetFailure(), UpdateFailure::NoInstrument);

    // Images that fail a check, from the container table down to the OS file's checksums:
    // whoever calls, the engine sends none of them.
    Connected();
    std::vector<std::uint8_t> brokenBin = Image();
    brokenBin[32 + 100] ^= 0xFF;  // inside the OS file's header, covered by its checksum
    std::vector<std::uint8_t> entry0AtOffset0 = Image();
    std::fill(entry0AtOffset0.begin(), entry0AtOffset0.begin() + 4, 0);
    // The first text differs from the one LoadResourceImage gives for the same bytes, because
    // ProcessFile words the table check in its own way. The other two are the same for both.
    const struct
    {
        const char* what;
        std::vector<std::uint8_t> image;
        const char* text;
    } images[] = {
        {"container table invalid", std::vector<std::uint8_t>(64, 0xFF), "ERROR: CAB-file header is invalid."},
        {"entry 0 at offset 0", entry0AtOffset0, "ERROR: Resource CAB-file parse error."},
        {"OS file damaged", brokenBin, "ERROR: OS BinFile seems broken. Checksum does not match."},
    };
    for (const auto& c : images)
    {
        SCOPED_TRACE(c.what);
        progress.Clear();
        EXPECT_FALSE(engine->ProcessFile(c.image.data(), static_cast<std::uint32_t>(c.image.size())));
        EXPECT_EQ(progress.Calls(), (std::vector<std::string>{std::string("status ") + c.text,
                                                              std::string("message ") + c.text}));
        EXPECT_EQ(engine->GetState(), EngineState::Idle);
        EXPECT_EQ(engine->GetFailure(), UpdateFailure::Image);
        // Connected used up its two rows and nothing has been queued since, so the script is still
        // at its end.
        EXPECT_TRUE(port->ScriptDone()) << "nothing sent";
    }

    // A second press while an update runs.
    port->Expect(Frames::QryVersion());
    ASSERT_TRUE(engine->ProcessFile(Image().data(), ImageSize()));
    // The refused press must not send a second version question or disturb the running update,
    // hence the count before and after it.
    const std::size_t sent = port->Sent().size();
    EXPECT_FALSE(engine->ProcessFile(Image().data(), ImageSize()));
    EXPECT_EQ(progress.Last("message"), "Cannot process files if not idle.");
    EXPECT_EQ(port->Sent().size(), sent);
    EXPECT_EQ(engine->GetState(), EngineState::AwaitVersion);
    EXPECT_EQ(engine->GetFailure(), UpdateFailure::None) << "a started update clears the last refusal";
    EXPECT_TRUE(TestApp().GetFailures().empty()) << "refusals end nothing";
}

TEST_F(UpdateEngineTest, MessageSizeTooSmallForTheUpdate_IsRefusedAtConnection)
{
    // The largest of these, 29, is one below the limit of 30; the accepted 30 follows after the
    // loop.
    for (const std::uint32_t size : {0u, 18u, 29u})
    {
        progress.Clear();
        Post(Connect(Instrument(kOldVersion, kOldBuild, size)));
        EXPECT_EQ(progress.Last("message"),
                  "ERROR: The instrument accepts messages of only " + std::to_string(size) +
                      " bytes; the update needs at least 30.");
        // The refusal comes before the version questions, so nothing at all is sent.
        EXPECT_TRUE(port->Sent().empty());
        EXPECT_EQ(engine->GetState(), EngineState::Idle);
        EXPECT_FALSE(engine->ProcessFile(Image().data(), ImageSize()));
        // Takes the instrument away again, so that each size arrives as a new connection.
        Post(Disconnect());
    }
    // The smallest size accepted. It leaves 30 - 22 = 8 bytes of image data in a message.
    // Connected checks that both version questions are asked and the engine returns to Idle.
    Connected(30);
}

TEST_F(UpdateEngineTest, ConnectionDuringRegistration_IsIgnored)
{
    engine.reset();
    // The connection is given to the port while no engine exists; the engine created next must
    // neither ask for versions nor leave Idle because of it.
    port->Perform(Connect(Instrument(kOldVersion, kOldBuild)));
    engine = std::make_unique<CUpdateEngine>(&progress, port.get());
    RunPending();
    EXPECT_TRUE(port->Sent().empty());
    EXPECT_EQ(engine->GetState(), EngineState::Idle);
}

// --- failures during an update -------------------------------------------------------------

TEST_F(UpdateEngineTest, EveryFailure_ShowsItsText_DisablesTheButton_AndNamesItsCause)
{
    // Each case has two steps: reach brings the engine to a state, and act causes the failure. The
    // recorder is cleared between them, so the texts checked come from act alone.
    struct Case
    {
        const char* what;
        std::function<void(UpdateEngineTest&)> reach;
        std::function<void(UpdateEngineTest&)> act;
        std::string message;
        UpdateFailure failure;
    };
    // Past the restart request with the instrument gone, so the next connection is the one whose
    // version the engine compares with the image.
    const auto restarted = [](UpdateEngineTest& t) {
        t.Restarting();
        t.Post(Disconnect());
    };
    // StepFailed covers an instrument that answers but in a way the update cannot use. ContactLost
    // covers a disconnection, a port error, a missing reply and a connection nobody waited for.
    const UpdateFailure step = UpdateFailure::StepFailed;
    const UpdateFailure lost = UpdateFailure::ContactLost;
    // The numbers in brackets in the first three texts are the engine's state as an integer, 0 for
    // Idle and 7 for AwaitVersion. A state inserted before these in the enum changes the texts.
    const Case cases[] = {
        {"version reply while idle", [](UpdateEngineTest& t) { t.Connected(); },
         [](UpdateEngineTest& t) { t.Post(Reply(Frames::RpyVersion(4))); },
         "Unexpected CRpyVersion message. State seems broken (0).", step},
        {"protocol reply while the version is awaited", [](UpdateEngineTest& t) { t.AwaitingVersion(); },
         [](UpdateEngineTest& t) { t.Post(Reply(Frames::RpyProtocol({{2, 1}}))); },
         "Unexpected CRpyProtocol message. State seems broken (7).", step},
        {"transfer end while idle", [](UpdateEngineTest&) {},
         [](UpdateEngineTest& t) { t.engine->ITProtocolFinished(true); },
         "Unexpected ITProtocolFinished. State seems broken (0).", step},
        {"IT protocol not offered",
         [](UpdateEngineTest& t) {
             t.Connected();
             t.port->Expect(Frames::QryVersion(), {Reply(Frames::RpyVersion(4))});
             // Left unanswered so that act can post the reply itself; a scripted reply would make
             // the engine fail within reach, before the recorder is cleared.
             t.port->Expect(Frames::QryProtocol());
             t.engine->ProcessFile(Image().data(), ImageSize());
             RunPending();
         },
         [](UpdateEngineTest& t) { t.Post(Reply(Frames::RpyProtocol({{6, 1}, {7, 0}}))); },
         "ERROR: Instrument does not support IT-protocol.", step},
        {"still in the OS after the reboot", [](UpdateEngineTest& t) {
             t.RebootingToUpdate();
             t.Post(Disconnect());
             // Queued after the disconnection and before act connects again, because the
             // reconnection is what makes the engine ask.
             t.port->Expect(Frames::QryVersion(), {Reply(Frames::RpyVersion(0))});
         },
         [](UpdateEngineTest& t) { t.Post(Connect(Instrument(kOldVersion, kOldBuild))); },
         "ERROR: Synth is still not in update mode after reboot.", step},
        {"transfer refused", [](UpdateEngineTest& t) { t.Transferring(); },
         [](UpdateEngineTest& t) { t.Post(Reply(Frames::ITRpyInfo(0, 0, 0))); },
         "ERROR: The instrument reports no memory to receive the update.", step},
        {"lost contact, record still given", [](UpdateEngineTest& t) { t.AwaitingVersion(); },
         [](UpdateEngineTest& t) { t.Post(Disconnect(true)); },
         "ERROR: Lost contact with Vell Karsto HX (test).", lost},
        {"lost contact, no record", [](UpdateEngineTest& t) { t.AwaitingVersion(); },
         [](UpdateEngineTest& t) { t.Post(Disconnect()); }, "ERROR: Lost contact with instrument", lost},
        {"lost contact during the transfer", [](UpdateEngineTest& t) { t.Transferring(); },
         [](UpdateEngineTest& t) { t.Post(Disconnect()); }, "ERROR: Lost contact with instrument", lost},
        {"framing error while idle", [](UpdateEngineTest& t) { t.Connected(); },
         [](UpdateEngineTest& t) { t.Post(PortFailure(2)); }, "CtrlProtocol::OnError 2 (Message CRC error)", lost},
        {"no reply", [](UpdateEngineTest& t) { t.AwaitingVersion(); },
         [](UpdateEngineTest& t) { t.engine->OnTimeout(); }, "ERROR: Timeout: No reply from synth", lost},
        {"connection while the version is awaited", [](UpdateEngineTest& t) { t.AwaitingVersion(); },
         [](UpdateEngineTest& t) { t.Post(Connect(Instrument(1, 1))); }, "", lost},
        {"another version after the restart", restarted,
         [](UpdateEngineTest& t) { t.Post(Connect(Instrument(kImageVersion, 999))); },
         "ERROR: Update seems to have failed. Vell Karsto HX (test) has version 205, build 999",
         UpdateFailure::VersionMismatch},
        {"the update program after the restart", restarted,
         [](UpdateEngineTest& t) {
             // Version and build match the image on purpose. The mode alone must make the check
             // fail, since an instrument in its update program has not started the new OS.
             Fenwix::USB::CUSBDeviceInfo info = Instrument(kImageVersion, kImageBuild);
             info.SetFirmwareMode(4);
             t.Post(Connect(info));
         },
         "ERROR: Update seems to have failed. Vell Karsto HX (test) restarted into its update program, not its "
         "OS.",
         UpdateFailure::VersionMismatch},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        FreshEngine();
        // Besides the count, this has to empty the list of failures: the check below expects
        // exactly one entry for each case.
        TestApp().ResetUpdateDoneCount();
        c.reach(*this);
        progress.Clear();
        c.act(*this);
        EXPECT_EQ(engine->GetState(), EngineState::Failed);
        EXPECT_FALSE(engine->IsBusy());
        // The case of a second connection expects an empty text: it fails without a message, and
        // Last gives an empty string when nothing was recorded since Clear.
        EXPECT_EQ(progress.Last("message"), c.message);
        EXPECT_EQ(progress.Last("enable"), "0");
        EXPECT_EQ(engine->GetFailure(), c.failure);
        // Exactly one entry: a failure is reported to the application once, with the same cause
        // that the engine keeps.
        EXPECT_EQ(TestApp().GetFailures(), std::vector<UpdateFailure>{c.failure});
        EXPECT_EQ(TestApp().GetUpdateDoneCount(), 0);
    }
}

// What the instrument's OS is at each moment of an update, and so what quitting or failing then
// leaves: the quit question, the console's warning and the hints take it from here.
TEST_F(UpdateEngineTest, InstrumentOs_UnchangedUntilTheFirstErase_WrittenOnceTheTransferIsAcknowledged)
{
    using Reach = std::function<void(UpdateEngineTest&)>;
    // The erase request is sent but not acknowledged. From this point the OS counts as incomplete,
    // because the instrument may already have erased a block when contact breaks.
    const Reach erasing = [](UpdateEngineTest& t) {
        t.Transferring();
        t.port->Expect(Frames::ReqErase(0));
        t.Post(Reply(Frames::ITRpyInfo(0x10000, 0x10000)));
    };
    const Reach restarted = [](UpdateEngineTest& t) {
        t.Restarting();
        t.Post(Disconnect());
    };
    // The rows follow the course of an update. The value must change at two points only, the first
    // erase request and the acknowledged end of the transfer, and a failure in between must not
    // set it back.
    const struct {
        const char* what;
        Reach reach;
        InstrumentOs os;
    } rows[] = {
        {"idle", [](UpdateEngineTest& t) { t.Connected(); }, InstrumentOs::Unchanged},
        {"awaiting its version", [](UpdateEngineTest& t) { t.AwaitingVersion(); }, InstrumentOs::Unchanged},
        {"rebooting into its update program", [](UpdateEngineTest& t) { t.RebootingToUpdate(); },
         InstrumentOs::Unchanged},
        {"asking its memory layout", [](UpdateEngineTest& t) { t.Transferring(); }, InstrumentOs::Unchanged},
        {"erasing", erasing, InstrumentOs::Incomplete},
        {"failed while erasing",
         [&](UpdateEngineTest& t) {
             // The disconnection ends the update, but the block may be gone, so the engine must
             // still report Incomplete to whoever asks after the failure.
             erasing(t);
             t.Post(Disconnect());
         },
         InstrumentOs::Incomplete},
        {"restarting into the new OS", [](UpdateEngineTest& t) { t.Restarting(); }, InstrumentOs::NewOsWritten},
        {"waiting for the restart", restarted, InstrumentOs::NewOsWritten},
        {"back with another version",
         [&](UpdateEngineTest& t) {
             // The new OS was written and acknowledged, so the value stays NewOsWritten although
             // the version check fails; the failure's cause tells that part.
             restarted(t);
             t.Post(Connect(Instrument(kImageVersion, 999)));
         },
         InstrumentOs::NewOsWritten},
        {"an instrument without a working OS, awaiting its version",
         [](UpdateEngineTest& t) {
             // Result 3: it cannot tell the version of its OS.
             t.port->Script({
                 {Frames::QryVersionSpec(0), {Reply(Frames::RpyVersionSpec(3, 0, 0))}},
                 {Frames::QryVersionSpec(4), {Reply(Frames::RpyVersionSpec(0, 101, 3))}},
                 {Frames::QryVersion(), {}},
             });
             t.Post(Connect(Instrument(kOldVersion, kOldBuild)));
             // Nothing has been erased yet, but the OS did not give its version at connection, so
             // the engine starts this update from Incomplete instead of Unchanged.
             t.engine->ProcessFile(Image().data(), ImageSize());
         },
         InstrumentOs::Incomplete},
        {"a second update, after a verified one",
         [&](UpdateEngineTest& t) {
             // The first update wrote a new OS and the connection below verifies it. The second
             // update then starts from Unchanged, not from NewOsWritten.
             restarted(t);
             t.Post(Connect(Instrument(kImageVersion, kImageBuild)));
             ASSERT_EQ(t.engine->GetState(), EngineState::Idle);
             t.port->Expect(Frames::QryVersion());
             t.engine->ProcessFile(Image().data(), ImageSize());
         },
         InstrumentOs::Unchanged},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        FreshEngine();
        row.reach(*this);
        // Read before RunPending, so that it is the value at the moment that reach leaves; the
        // pending events are handled afterwards for the script check.
        EXPECT_EQ(engine->GetInstrumentOs(), row.os);
        RunPending();
        EXPECT_TRUE(port->ScriptDone());
    }
}

TEST_F(UpdateEngineTest, FailedTransfer_EndsTheEngineFailed_WithTheTransfersTextAndCause)
{
    Transferring();
    progress.Clear();
    // Without a block size there is nothing to erase or write, so the transfer client gives up
    // before it sends any erase request.
    Post(Reply(Frames::ITRpyInfo(0, 0, 0)));  // empty layout
    EXPECT_EQ(engine->GetTransfer()->GetState(), CITProtocol::State::Failed);
    EXPECT_EQ(engine->GetState(), EngineState::Failed);
    EXPECT_FALSE(engine->IsBusy());
    EXPECT_EQ(engine->GetFailure(), UpdateFailure::StepFailed);
    // The text appears once. It comes from the transfer client; the engine adds only the disabled
    // button.
    EXPECT_EQ(progress.Calls(),
              (std::vector<std::string>{"message ERROR: The instrument reports no memory to receive the update.",
                                        "enable 0"}));
    EXPECT_EQ(TestApp().GetFailures(), std::vector<UpdateFailure>{UpdateFailure::StepFailed});
}

// A second update in the same engine begins from the OS the instrument was verified to run: one
// that fails before erasing (into an update program with another message size, whose buffer
// replaces the first transfer's client before the second begins) reports that OS unchanged,
// whatever the first transfer erased and wrote.
TEST_F(UpdateEngineTest, ASecondUpdate_BeginsFromTheVerifiedOs)
{
    Restarting();
    Post(Disconnect());
    Post(Connect(Instrument(kImageVersion, kImageBuild)));
    ASSERT_EQ(engine->GetState(), EngineState::Idle);

    port->Expect(Frames::QryVersion(), {Reply(Frames::RpyVersion(0))});
    // Half the first message size, 2048 in place of 4096, so the chunks change and the engine has
    // to make a new transfer client for this update.
    port->Expect(Frames::ReqReboot(4), {Disconnect(), Connect(InUpdater(kMessageSize / 2))});
    port->Expect(Frames::QryVersion(), {Reply(Frames::RpyVersion(4))});
    port->Expect(Frames::QryProtocol(), {Reply(Frames::RpyProtocol({{2, 1}, {7, 0}}))});
    port->Expect(Frames::ITQryInfo(), {Reply(Frames::ITRpyInfo(0, 0, 0))});  // no memory: nothing erased
    ASSERT_TRUE(engine->ProcessFile(Image().data(), ImageSize()));
    RunPending();
    ASSERT_EQ(engine->GetState(), EngineState::Failed);
    // The client stays available after the failure, and by now it is the second update's. Its
    // erase flag is what the reported OS depends on, so the first client's flag must not carry
    // over.
    ASSERT_NE(engine->GetTransfer(), nullptr);
    EXPECT_FALSE(engine->GetTransfer()->HasAskedToErase());
    EXPECT_EQ(engine->GetInstrumentOs(), InstrumentOs::Unchanged);
}

TEST_F(UpdateEngineTest, FailingWhileTheTransferRuns_StopsTheTransfer)
{
    CTimeoutHandler::SetTimeScale(kQuickScale);
    Transferring();
    ASSERT_TRUE(engine->GetTransfer()->IsRunning());
    Post(Disconnect());
    EXPECT_EQ(engine->GetState(), EngineState::Failed);
    EXPECT_EQ(engine->GetTransfer()->GetState(), CITProtocol::State::Failed);
    EXPECT_FALSE(engine->GetTransfer()->IsRunning()) << "its countdown would only add a second failure";
    // A late answer does not bring the transfer back to life.
    const std::size_t sent = port->Sent().size();
    // This layout is usable, unlike the empty one in other tests, so a transfer that still ran
    // would answer it with an erase request. The unchanged count of sent frames shows that it does
    // not.
    Post(Reply(Frames::ITRpyInfo(0x10000, 64)));
    EXPECT_EQ(port->Sent().size(), sent);
    EXPECT_EQ(engine->GetState(), EngineState::Failed);
    EXPECT_EQ(engine->GetFailure(), UpdateFailure::ContactLost);
    // One entry: stopping the transfer client must not report a failure a second time.
    EXPECT_EQ(TestApp().GetFailures(), std::vector<UpdateFailure>{UpdateFailure::ContactLost});
}

TEST_F(UpdateEngineTest, TransferReportedUnsuccessful_FailsWithoutATextOfItsOwn)
{
    Transferring();
    progress.Clear();
    // Called directly, without the transfer client, so the list shows what the engine itself adds.
    // The client has normally shown the reason by then, and a text from the engine would cover it.
    engine->ITProtocolFinished(false);
    EXPECT_EQ(engine->GetState(), EngineState::Failed);
    EXPECT_EQ(progress.Calls(), std::vector<std::string>{"enable 0"});
}

TEST_F(UpdateEngineTest, AfterFailure_AConnectionChangesNothing)
{
    AwaitingVersion();
    Post(PortFailure(30));
    ASSERT_EQ(engine->GetState(), EngineState::Failed);
    // The instrument leaves and returns, which in Idle would start the version questions. In
    // Failed nothing is sent and the engine stays as it is; a new attempt needs a new engine.
    Post(Disconnect());
    const std::size_t sent = port->Sent().size();
    Post(Connect(Instrument(kOldVersion, kOldBuild)));
    EXPECT_EQ(port->Sent().size(), sent);
    EXPECT_EQ(engine->GetState(), EngineState::Failed);
    EXPECT_FALSE(engine->IsBusy());
}

TEST_F(UpdateEngineTest, DisconnectionWhileIdle_SaysSoAndDisablesTheUpdate)
{
    Connected();
    // The argument keeps the instrument's record available during the disconnection, which lets
    // the message name the instrument.
    Post(Disconnect(true));
    EXPECT_EQ(progress.Last("message"), "Vell Karsto HX (test) disconnected.");
    EXPECT_EQ(progress.Last("enable"), "0");
    EXPECT_EQ(engine->GetState(), EngineState::Idle);

    // Without a record, or with only the empty one (no stream), the tool asks for the instrument.
    for (const bool noStream : {false, true})
    {
        progress.Clear();
        // With true the port gives an empty record instead of none. The engine must treat both
        // alike and not build a text around an empty name.
        port->SetNoStream(noStream);
        Post(Disconnect());
        EXPECT_EQ(progress.Last("message"), "Please connect your Vell Karsto HX to the USB port.");
        EXPECT_EQ(progress.Last("enable"), "0");
        EXPECT_EQ(engine->GetState(), EngineState::Idle);
    }
}

// --- port errors ---------------------------------------------------------------------------

TEST_F(UpdateEngineTest, ReadFailures19And21_AreIgnoredOnlyWhileIdleFailedOrRebooting)
{
    struct Case
    {
        const char* what;
        std::function<void(UpdateEngineTest&)> reach;
        std::int32_t code;
        bool ignored;
        EngineState after;
    };
    const auto restarting = [](UpdateEngineTest& t) { t.Restarting(); };
    const auto failed = [](UpdateEngineTest& t) {
        t.AwaitingVersion();
        t.Post(PortFailure(30));
    };
    // The read failures 19 and 21 can come from an instrument that is leaving, so they are ignored
    // where that does no harm or is expected. While a reply is awaited they end the update, and
    // codes 20 and 2 do so in the other states tried here too.
    const Case cases[] = {
        {"idle, 19", [](UpdateEngineTest& t) { t.Connected(); }, 19, true, EngineState::Idle},
        {"idle, 21", [](UpdateEngineTest& t) { t.Connected(); }, 21, true, EngineState::Idle},
        {"failed, 21", failed, 21, true, EngineState::Failed},
        {"rebooting to update, 19", [](UpdateEngineTest& t) { t.RebootingToUpdate(); }, 19, true, EngineState::RebootingToUpdate},
        {"rebooting to update, 21", [](UpdateEngineTest& t) { t.RebootingToUpdate(); }, 21, true, EngineState::RebootingToUpdate},
        {"restarting, 19", restarting, 19, true, EngineState::Restarting},
        {"restarting, 21", restarting, 21, true, EngineState::Restarting},
        {"idle, 20", [](UpdateEngineTest& t) { t.Connected(); }, 20, false, EngineState::Failed},
        {"rebooting to update, 2", [](UpdateEngineTest& t) { t.RebootingToUpdate(); }, 2, false, EngineState::Failed},
        {"awaiting the version, 19", [](UpdateEngineTest& t) { t.AwaitingVersion(); }, 19, false, EngineState::Failed},
        {"awaiting the version, 21", [](UpdateEngineTest& t) { t.AwaitingVersion(); }, 21, false, EngineState::Failed},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        FreshEngine();
        c.reach(*this);
        progress.Clear();
        // The second argument appears in brackets in the texts of the scripted errors; code 2 has
        // a text without it.
        Post(PortFailure(c.code, 5));
        EXPECT_EQ(engine->GetState(), c.after);
        const std::string text = "CtrlProtocol::OnError " + std::to_string(c.code) + " (" +
                                 (c.code == 2 ? std::string("Message CRC error")
                                              : "Scripted port error " + std::to_string(c.code) + " (5)") +
                                 ")";
        const std::vector<std::string> messages = progress.Of("message");
        // The state alone does not settle the case that starts in Failed, since it ends in Failed
        // either way. Whether the text was shown does.
        const bool reported = std::find(messages.begin(), messages.end(), text) != messages.end();
        EXPECT_EQ(reported, !c.ignored);
    }
}

TEST_F(UpdateEngineTest, PortErrorDuringTheTransfer_BothClientsReport_TheEngineLast)
{
    Transferring();
    progress.Clear();
    // The engine and the transfer client both receive the port's errors. The engine's text comes
    // last and so is the one that stays visible.
    Post(PortFailure(20, 5));
    EXPECT_EQ(progress.Of("message"),
              (std::vector<std::string>{"CITProtocol::OnError 20 (Scripted port error 20 (5))",
                                        "CtrlProtocol::OnError 20 (Scripted port error 20 (5))"}));
    EXPECT_EQ(engine->GetState(), EngineState::Failed);
    EXPECT_EQ(engine->GetTransfer()->GetState(), CITProtocol::State::Failed);
}

// --- the reply countdown -------------------------------------------------------------------

TEST_F(UpdateEngineTest, RequestWithoutReply_TimesOutAfter20000ms)
{
    struct Case
    {
        const char* what;
        std::function<void(UpdateEngineTest&)> reach;
        EngineState waiting;
    };
    // Each case answers the requests before the one it tests and leaves that one open, so the four
    // requests are each shown to have a countdown of their own.
    const Case cases[] = {
        {"OS version", [](UpdateEngineTest& t) {
             t.port->Expect(Frames::QryVersionSpec(0));
             t.Post(Connect(Instrument(kOldVersion, kOldBuild)));
         }, EngineState::AwaitOsVersionSpec},
        {"update program version", [](UpdateEngineTest& t) {
             t.port->Expect(Frames::QryVersionSpec(0), {Reply(Frames::RpyVersionSpec(0, 1, 1))});
             t.port->Expect(Frames::QryVersionSpec(4));
             t.Post(Connect(Instrument(kOldVersion, kOldBuild)));
         }, EngineState::AwaitUpdateVersionSpec},
        {"running program", [](UpdateEngineTest& t) { t.AwaitingVersion(); }, EngineState::AwaitVersion},
        {"protocols", [](UpdateEngineTest& t) {
             t.Connected();
             t.port->Expect(Frames::QryVersion(), {Reply(Frames::RpyVersion(4))});
             t.port->Expect(Frames::QryProtocol());
             t.engine->ProcessFile(Image().data(), ImageSize());
             RunPending();
         }, EngineState::AwaitProtocol},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        FreshEngine();
        // Replies come at once; only the unanswered request's countdown can elapse.
        CTimeoutHandler::SetTimeScale(kQuickScale);
        c.reach(*this);
        ASSERT_EQ(engine->GetState(), c.waiting);
        EXPECT_TRUE(engine->IsRunning());
        // The duration is given unscaled; the scale changes only how soon it elapses, here 20000 /
        // 20 = 1000 ms.
        EXPECT_EQ(engine->GetTimeoutDuration(), 20000);
        EXPECT_TRUE(RunUntil([&] { return engine->GetState() == EngineState::Failed; }));
        EXPECT_EQ(progress.Last("message"), "ERROR: Timeout: No reply from synth");
        CTimeoutHandler::SetTimeScale(1);
    }
}

// A rebooting instrument is waited for without a time limit; after 60 s the status line says
// what to do, and the update goes on when the instrument returns.
TEST_F(UpdateEngineTest, RebootThatTakesLong_AddsAHintAfter60s_AndTheUpdateGoesOnWhenItReturns)
{
    struct Case
    {
        const char* what;
        std::function<void(UpdateEngineTest&)> reach;
        std::string text;
        std::function<void(UpdateEngineTest&)> comeBack;
        EngineState after;
    };
    const std::string hint = "The instrument has not come back after 60 seconds. Switch it off and on, or "
                             "unplug it and plug it in again at the same USB port; the update goes on when it returns.";
    // The first case ends its wait before the disconnection and the second after it, in different
    // states but with the same text. In the third the OS is already written, so the return
    // completes the update.
    const Case cases[] = {
        {"never leaves for its update program", [](UpdateEngineTest& t) { t.RebootingToUpdate(); },
         "Rebooting to update mode... " + hint,
         [](UpdateEngineTest& t) {
             t.port->Expect(Frames::QryVersion());
             t.Post(Disconnect());
             t.Post(Connect(InUpdater()));
         },
         EngineState::AwaitVersion},
        {"left for its update program and stays away",
         [](UpdateEngineTest& t) {
             t.RebootingToUpdate();
             t.Post(Disconnect());
         },
         "Rebooting to update mode... " + hint,
         [](UpdateEngineTest& t) {
             t.port->Expect(Frames::QryVersion());
             t.Post(Connect(InUpdater()));
         },
         EngineState::AwaitVersion},
        {"restart never returns",
         [](UpdateEngineTest& t) {
             t.Restarting();
             t.Post(Disconnect());
         },
         "Waiting for reboot to complete... " + hint,
         [](UpdateEngineTest& t) { t.Post(Connect(Instrument(kImageVersion, kImageBuild))); }, EngineState::Idle},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        FreshEngine();
        TestApp().ResetUpdateDoneCount();
        ASSERT_TRUE(engine->LoadResourceImage(Image().data(), ImageSize()));
        CTimeoutHandler::SetTimeScale(kQuickRebootScale);
        c.reach(*this);
        EXPECT_TRUE(engine->IsRunning());
        EXPECT_EQ(engine->GetTimeoutDuration(), 60000);
        // The hint is added to the text of the current step and does not replace it. At a scale of
        // 60 it appears after about one second.
        EXPECT_TRUE(RunUntil([&] { return progress.Last("message") == c.text; })) << progress.Last("message");
        EXPECT_TRUE(engine->IsBusy());
        EXPECT_FALSE(engine->IsRunning()) << "the hint is given once; the wait goes on";
        // The condition is never true, so this runs the event loop for the given time, to show
        // that the wait does not turn into a failure after the hint.
        RunUntil([] { return false; }, 100);
        EXPECT_TRUE(engine->IsBusy());
        EXPECT_TRUE(TestApp().GetFailures().empty());

        c.comeBack(*this);
        EXPECT_EQ(engine->GetState(), c.after);
        // Only the restart case returns with the new version and counts as a completed update; the
        // other two are back at the version question.
        EXPECT_EQ(TestApp().GetUpdateDoneCount(), c.after == EngineState::Idle ? 1 : 0);
        CTimeoutHandler::SetTimeScale(1);
    }
}

// What a tool stopped in the middle of an exchange left in the instrument arrives right after
// the connection; it is not taken for an answer.
TEST_F(UpdateEngineTest, StaleInputAtConnection_IsIgnored_AndTheVersionsAreReadAfterIt)
{
    port->Script({
        {Frames::QryVersionSpec(0), {Reply(Frames::RpyVersionSpec(0, kOldVersion, kOldBuild))}},
        {Frames::QryVersionSpec(4), {Reply(Frames::RpyVersionSpec(0, 101, 3))}},
    });
    // Read even before the port reports the connection, or right after it.
    port->PostEvent(Reply(Frames::RpyVersion(0)));
    port->PostEvent(Connect(Instrument(kOldVersion, kOldBuild)));
    port->PostEvent(Reply(Frames::RpyProtocol({{2, 1}, {7, 0}})));
    // A version that would be noticed: if it were taken for an answer, the status line would show
    // v9.99, build 9 instead of v2.04.
    port->PostEvent(Reply(Frames::RpyVersionSpec(0, 999, 9)));
    // RunPending is used in place of Post, because Post would wait until the quiet time is over
    // and the check below needs its middle.
    RunPending();
    EXPECT_TRUE(port->Sent().empty()) << "nothing is asked before the left-overs are through";
    EXPECT_TRUE(RunUntil([&] { return engine->GetState() == EngineState::Idle && port->ScriptDone(); }));
    RunPending();
    EXPECT_EQ(progress.Of("status"), std::vector<std::string>{"Your current OS is v2.04."});
    EXPECT_EQ(progress.Last("message"), "");
    EXPECT_EQ(engine->GetFailure(), UpdateFailure::None);

    // Pressing Update during the quiet time is refused like any press while not idle.
    FreshEngine();
    port->PostEvent(Connect(Instrument(kOldVersion, kOldBuild)));
    RunPending();
    ASSERT_TRUE(Settling());
    EXPECT_FALSE(engine->ProcessFile(Image().data(), ImageSize()));
    EXPECT_EQ(progress.Last("message"), "Cannot process files if not idle.");
    // Leaving during the quiet time asks nothing afterwards.
    Post(Disconnect());
    // The disconnection must stop the quiet time's countdown; left running, it would end in a
    // version question to an instrument that is gone.
    EXPECT_FALSE(engine->IsRunning());
    EXPECT_TRUE(port->Sent().empty());
}

// A stray version-spec reply is ignored and leaves the countdown of the waiting request alone.
TEST_F(UpdateEngineTest, StrayVersionSpecReply_LeavesTheCountdownRunning)
{
    CTimeoutHandler::SetTimeScale(kQuickScale);
    AwaitingVersion();
    // Unlike a version or protocol reply at the wrong moment, which fails the engine, this kind is
    // ignored.
    Post(Reply(Frames::RpyVersionSpec(0, 1, 1)));
    EXPECT_EQ(engine->GetState(), EngineState::AwaitVersion);
    EXPECT_TRUE(engine->IsRunning());
    // Shows that the countdown was not merely marked as running: it still elapses and ends the
    // update.
    EXPECT_TRUE(RunUntil([&] { return engine->GetState() == EngineState::Failed; }));
    EXPECT_EQ(progress.Last("message"), "ERROR: Timeout: No reply from synth");
}

// The update program reports its own message size; the transfer is sized by it.
TEST_F(UpdateEngineTest, UpdateProgramWithAnotherMessageSize_SizesTheTransfer)
{
    // The chunk size is the smaller of the two message limits less 22. An update program with 1046
    // bytes gives 1024, and 65658 bytes over a transport of 49152 give 49130. The 29 bytes of the
    // last case are below the minimum of 30.
    struct Case
    {
        std::uint32_t updaterSize;
        std::uint32_t maxFrameSize;  // the transport's
        std::uint32_t chunkSize;     // 0: no transfer
    };
    // Above the transport's largest frame the frames are the largest it carries.
    const Case cases[] = {
        {1046, 49152, 1024},
        {65536 + 22 + 100, 49152, 49152 - 22},
        {4096, 1046, 1024},
        {29, 49152, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.updaterSize);
        FreshEngine();
        port->SetMaxFrameSize(c.maxFrameSize);
        ASSERT_TRUE(engine->LoadResourceImage(Image().data(), ImageSize()));
        progress.Clear();
        TestApp().ResetUpdateDoneCount();
        Connected(kMessageSize);
        port->Expect(Frames::QryVersion(), {Reply(Frames::RpyVersion(0))});
        port->Expect(Frames::ReqReboot(4), {Disconnect(), Connect(InUpdater(c.updaterSize))});
        // With too small a size the engine fails at the reconnection, so no further frame is
        // expected after the reboot request.
        if (c.chunkSize != 0)
        {
            port->Expect(Frames::QryVersion(), {Reply(Frames::RpyVersion(4))});
            port->Expect(Frames::QryProtocol(), {Reply(Frames::RpyProtocol({{2, 1}, {7, 0}}))});
            port->Expect(Frames::ITQryInfo());
        }
        engine->ProcessFile(Image().data(), ImageSize());
        RunPending();
        EXPECT_TRUE(port->ScriptDone());
        if (c.chunkSize != 0)
        {
            ASSERT_EQ(engine->GetState(), EngineState::Transferring);
            EXPECT_EQ(engine->GetTransfer()->GetChunkSize(), c.chunkSize);
        }
        else
        {
            // The same refusal leaves an engine without an update in Idle. Here an update is
            // running and cannot go on, so it ends as a failed step.
            EXPECT_EQ(engine->GetState(), EngineState::Failed);
            EXPECT_EQ(progress.Last("message"),
                      "ERROR: The instrument accepts messages of only 29 bytes; the update needs at least 30.");
            EXPECT_EQ(engine->GetFailure(), UpdateFailure::StepFailed);
        }
    }
}

TEST_F(UpdateEngineTest, LostContactWhileAReplyIsAwaited_IsReplacedByTheTimeout)
{
    CTimeoutHandler::SetTimeScale(kQuickScale);
    AwaitingVersion();
    Post(Disconnect());
    EXPECT_EQ(progress.Last("message"), "ERROR: Lost contact with instrument");
    // The engine has already failed, but its reply countdown is still running.
    EXPECT_TRUE(engine->IsRunning());
    // Waits for the text, since the state is Failed before the countdown elapses and would end the
    // wait at once.
    EXPECT_TRUE(RunUntil([&] { return progress.Last("message") == "ERROR: Timeout: No reply from synth"; }));
    EXPECT_EQ(engine->GetState(), EngineState::Failed);
}

TEST_F(UpdateEngineTest, IsBusy_InEveryStateButIdleAndFailed)
{
    EXPECT_FALSE(engine->IsBusy());
    RebootingToUpdate();
    EXPECT_TRUE(engine->IsBusy());
    // The instrument is away but expected back, so the engine must still count as busy although no
    // reply is awaited.
    Post(Disconnect());
    EXPECT_EQ(engine->GetState(), EngineState::AwaitUpdateModeConnect);
    EXPECT_TRUE(engine->IsBusy());
}
