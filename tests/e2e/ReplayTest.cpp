// The recordings of tests/recordings replayed through the tool's stack below its window, in one
// process under umockdev's preload: each recorded instrument (Sim::CReplayedInstrument) meets
// the factory, USB port and update engine driven as the window drives them, and the update ends
// as the recording's header says. An edited recording is reported where it parts from the tool,
// and the tool then fails as with a silent instrument.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "TestApp.h"
#include "ToolStack.h"
#include "cli/ExitCode.h"
#include "sim/ReplayedInstrument.h"
#include "sim/replay/Recording.h"

using State = CUpdateEngine::EngineState;
using TestSupport::RunUntil;

namespace {

// As tests/recordings/recordings.py replays them: the tool's own time-outs stay as they are.
constexpr double kSpeed = 4;
constexpr long kConnectMs = 10000;
constexpr long kUpdateMs = 30000;

struct ReplayCase {
    const char* name;  // tests/recordings/<name>.jsonl, made as recordings.py CASES says
    // What the engine shows where the header's expect_text is the console program's own;
    // nullptr: the header's text.
    const char* engineText;
    // Ended by the user with Ctrl-C (recordings.py INTERRUPTED): nothing in the engine ends it,
    // so the engine is checked where the recording ends, still waiting.
    bool endedByUser;
};

void PrintTo(const ReplayCase& c, std::ostream* os)
{
    *os << c.name;
}

// After a verified update the console prints "<name> <serial> now runs OS ..."; the engine's
// (and the window's) last text is its own. Ctrl-C's warning is the console's; the engine, at
// that point, waits for the instrument to come back from its restart.
constexpr const char* kDone = "Update completed successfully.";
const ReplayCase kCases[] = {
    {"whole-update", kDone, false},
    {"refused-erase", nullptr, false},
    {"bad-crc", nullptr, false},
    {"stays-in-os", nullptr, false},
    {"wrong-version", nullptr, false},
    {"stalled-write", nullptr, false},
    {"does-not-return", "Waiting for reboot to complete...", true},
    {"unplugged-in-the-middle", nullptr, false},
    {"recovery-update", kDone, false},
};

std::string PathOf(const std::string& name)
{
    return std::string(HX_RECORDINGS_DIR) + "/" + name + ".jsonl";
}

// The carried image (OS_IMAGE_FILE), which the recordings were made with; empty when it cannot
// be read.
const std::vector<std::uint8_t>& CarriedImage()
{
    static const std::vector<std::uint8_t> image = [] {
        std::ifstream file(HX_OS_IMAGE_FILE, std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }();
    return image;
}

// The version query by which the USB manager completes a pending read as the port closes.
// Whether a read is pending then is a race: a recording may hold one the replay does not get,
// or lack one it gets.
const std::string kClosingQuery = "received=\"Ctrl CQryVersion length=18 crc=0x47D3\"";

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool Contains(const std::vector<std::string>& lines, const std::string& prefix)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

class ReplayTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(CarriedImage().empty()) << "cannot read the carried image " << HX_OS_IMAGE_FILE;
    }
    // The recorded instrument on the bus and the tool's stack with the carried image, up to
    // the moment the window offers Update.
    void StartConnected(Sim::Recording recording)
    {
        TestSupport::TestApp().ResetUpdateDoneCount();
        // The listener runs on the replay's threads; the summary comes as the replay ends.
        auto keepSummary = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(summaryLock);
            if (line.rfind("event=replay-summary ", 0) == 0)
                summary = line;
            if (line.rfind("event=replay-ended ", 0) == 0)
                ended = line;
        };
        replay = std::make_unique<Sim::CReplayedInstrument>(std::move(recording), kSpeed, keepSummary);
        tool = std::make_unique<E2E::CToolStack>(CarriedImage());
        ASSERT_TRUE(RunUntil([&] { return tool->progress.Last("enable") == "1"; }, kConnectMs))
            << tool->StatusLine() << "\n" << Joined(replay->Events());
        ASSERT_TRUE(tool->port.IsConnected());
    }
    // Whether the text was on the status line at some point (messages and status share it).
    bool Shown(const std::string& text) const
    {
        const auto messages = tool->progress.Of("message");
        const auto statuses = tool->progress.Of("status");
        return std::find(messages.begin(), messages.end(), text) != messages.end() ||
               std::find(statuses.begin(), statuses.end(), text) != statuses.end();
    }
    // Closes the tool and ends the replay; the replay's summary line.
    std::string EndReplay()
    {
        Fenwix::Port::CTimeoutHandler::SetTimeScale(1);
        tool.reset();
        replay.reset();
        TestSupport::RunPending();
        std::lock_guard<std::mutex> lock(summaryLock);
        return summary;
    }
    void TearDown() override { EndReplay(); }

    std::unique_ptr<Sim::CReplayedInstrument> replay;
    std::unique_ptr<E2E::CToolStack> tool;
    std::mutex summaryLock;
    std::string summary;  // event=replay-summary, logged as the replay ends
    std::string ended;    // event=replay-ended, also as the tool closes
};

class ReplayedRecording : public ReplayTest, public testing::WithParamInterface<ReplayCase>
{
};

TEST_P(ReplayedRecording, DrivenLikeTheWindow_EndsAsItsHeaderSays)
{
    const ReplayCase& c = GetParam();
    Sim::Recording recording;
    std::string error;
    ASSERT_TRUE(Sim::Recording::Load(PathOf(c.name), recording, error)) << error;
    ASSERT_EQ(std::to_string(CarriedImage().size()), recording.header["image_size"])
        << "the recordings were made with another image than " << HX_OS_IMAGE_FILE
        << ": make them again (tests/recordings/make_recordings.py)";
    const int expectExit = std::stoi(recording.header["expect_exit"]);
    const std::string expectText = c.engineText != nullptr ? c.engineText : recording.header["expect_text"];
    const std::string imageVersion = recording.header["image_version"];
    // The console's recording may end with the closing query (kClosingQuery).
    const auto lastRequest = std::find_if(recording.steps.rbegin(), recording.steps.rend(),
                                          [](const auto& step) { return step.FromHost(); });
    const bool endsWithClosingQuery = lastRequest != recording.steps.rend() &&
                                      lastRequest->kind == Sim::RecordedStep::Kind::Send &&
                                      lastRequest->protocol == 7 && lastRequest->message == 0;
    const auto departures = std::count_if(recording.steps.begin(), recording.steps.end(), [](const auto& step) {
        return step.kind == Sim::RecordedStep::Kind::Device && step.event == "leave";
    });

    StartConnected(std::move(recording));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(tool->progress.Of("image"), std::vector<std::string>{imageVersion});
    ASSERT_TRUE(tool->Update()) << tool->StatusLine();

    if (c.endedByUser) {
        // Where the user stopped it: every recorded departure played, the engine waiting.
        ASSERT_EQ(expectExit, Cli::kInterrupted);
        ASSERT_TRUE(RunUntil(
            [&] {
                const auto events = replay->Events();
                return std::count_if(events.begin(), events.end(),
                                     [](const std::string& l) { return l.rfind("event=unplug", 0) == 0; }) ==
                           departures &&
                       tool->engine.GetState() == State::AwaitRestartConnect;
            },
            kUpdateMs))
            << tool->StatusLine() << "\n" << Joined(replay->Events());
        RunUntil([] { return false; }, 1000);  // as the user waited before Ctrl-C
        EXPECT_TRUE(tool->engine.IsBusy());
        EXPECT_EQ(tool->engine.GetState(), State::AwaitRestartConnect);
        EXPECT_EQ(tool->engine.GetFailure(), UpdateFailure::None);
        EXPECT_EQ(TestSupport::TestApp().GetUpdateDoneCount(), 0);
        EXPECT_TRUE(TestSupport::TestApp().GetFailures().empty());
        EXPECT_EQ(tool->StatusLine(), expectText);
    } else {
        ASSERT_TRUE(RunUntil([&] { return !tool->engine.IsBusy(); }, kUpdateMs))
            << tool->StatusLine() << "\n" << Joined(replay->Events());
        EXPECT_EQ(Cli::ExitCodeFor(tool->engine.GetFailure()), expectExit) << tool->StatusLine();
        EXPECT_EQ(tool->engine.GetState(), expectExit == Cli::kSuccess ? State::Idle : State::Failed);
        // How the window learns the end: done once, or the failure's kind once.
        EXPECT_EQ(TestSupport::TestApp().GetUpdateDoneCount(), expectExit == Cli::kSuccess ? 1 : 0);
        EXPECT_EQ(TestSupport::TestApp().GetFailures(),
                  expectExit == Cli::kSuccess ? std::vector<UpdateFailure>{}
                                              : std::vector<UpdateFailure>{tool->engine.GetFailure()});
        // Shown, though not always last nor by the end: when the instrument leaves during a
        // read, the read's failure and the departure reach the engine in either order, and the
        // departure, which comes through the hotplug path, may come a moment after the end.
        EXPECT_TRUE(RunUntil([&] { return Shown(expectText); }, kConnectMs))
            << expectText << "\nshown:\n" << Joined(tool->progress.Calls());
    }
    const auto events = replay->Events();
    EXPECT_FALSE(Contains(events, "event=replay-diverged")) << Joined(events);
    // Every request of the recording was made, up to the closing query at least.
    unsigned matched = 0, of = 0;
    char stopped[4] = "";
    const std::string end = EndReplay();
    ASSERT_EQ(std::sscanf(end.c_str(), "event=replay-summary matched=%u of=%u stopped=%3s", &matched, &of, stopped), 3)
        << end;
    EXPECT_TRUE(matched == of || (endsWithClosingQuery && matched + 1 == of)) << end;
    // Beyond the recording, only a closing query it lacks, as the tool closes.
    EXPECT_TRUE(ended.empty() || EndsWith(ended, kClosingQuery)) << "the recording ended before the tool did: "
                                                                 << ended;
    EXPECT_STREQ(stopped, ended.empty() ? "no" : "yes") << end;
}

INSTANTIATE_TEST_SUITE_P(Recordings, ReplayedRecording, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ReplayCase>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// As replay_test.py's Divergence: the first version query of a whole update becomes a protocol
// query, so the tool's query is not what the recording expects.
TEST_F(ReplayTest, EditedRecording_NamesTheLineAndBothMessages_AndTheToolFailsAsWithASilentInstrument)
{
    Sim::Recording recording;
    std::string error;
    ASSERT_TRUE(Sim::Recording::Load(PathOf("whole-update"), recording, error)) << error;
    const auto query = std::find_if(recording.steps.begin(), recording.steps.end(), [](const auto& step) {
        return step.kind == Sim::RecordedStep::Kind::Send && step.protocol == 7 && step.message == 0;
    });
    ASSERT_NE(query, recording.steps.end());
    query->message = 2;  // Ctrl CQryProtocol
    char crc[8];
    std::snprintf(crc, sizeof crc, "0x%04X", static_cast<unsigned>(query->crc));
    const std::string position = std::to_string(query->line);

    StartConnected(std::move(recording));
    ASSERT_FALSE(HasFatalFailure());
    Fenwix::Port::CTimeoutHandler::SetTimeScale(10);  // the reply wait: 2 s
    ASSERT_TRUE(tool->Update());
    ASSERT_TRUE(RunUntil([&] { return tool->engine.GetState() == State::Failed; }, kUpdateMs))
        << tool->StatusLine() << "\n" << Joined(replay->Events());
    EXPECT_EQ(tool->StatusLine(), "ERROR: Timeout: No reply from synth");
    EXPECT_EQ(tool->engine.GetFailureCause(), FailureCause::NoReply);

    std::vector<std::string> diverged;
    for (const std::string& event : replay->Events())
        if (event.rfind("event=replay-diverged", 0) == 0)
            diverged.push_back(event);
    ASSERT_EQ(diverged.size(), 1u) << Joined(replay->Events());
    // The edited line keeps the query's CRC: only the message differs.
    EXPECT_EQ(diverged[0], "event=replay-diverged position=" + position +
                               " expected=\"Ctrl CQryProtocol length=18 crc=" + crc +
                               "\" received=\"Ctrl CQryVersion length=18 crc=" + crc + "\"");
    const std::string end = EndReplay();
    EXPECT_NE(end.find(" stopped=yes"), std::string::npos) << end;
}

}  // namespace
