/*
 * Drives the display client CUIProtocol through a scripted port and checks the frames it sends,
 * the states it passes through and the callbacks it makes. A test tells the port which frame to
 * expect and what to reply, calls the request, and then runs the pending events, which is when the
 * reply reaches the client. Between the last two steps the client is in its awaiting state. Tests
 * that go through a list of cases build a port and a client for each, so that one case cannot
 * affect the next.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EventLoop.h"
#include "ScriptedPort.h"
#include "host/UIProtocol.h"

using Fenwix::Protocol::UI::CUIProtocol;
using Fenwix::Protocol::UI::UIInfoEntry;
using State = CUIProtocol::State;
using namespace TestSupport;

namespace {

// Records the display client's callbacks as text.
class CFinishRecorder : public Fenwix::Protocol::UI::IUIFinish
{
public:
    void OnBeginAcked(bool failed) override { calls.push_back(std::string("begin failed=") + (failed ? "1" : "0")); }
    void OnEndAcked(bool failed) override { calls.push_back(std::string("end failed=") + (failed ? "1" : "0")); }
    void OnInfoRecevied(bool failed, std::uint32_t count, const UIInfoEntry* entries) override
    {
        calls.push_back(std::string("info failed=") + (failed ? "1" : "0") + " count=" + std::to_string(count));
        // Copied, because the tests compare the entries after the callback has returned. A refused
        // info reports count 0, which leaves the list empty.
        lastEntries.assign(entries, entries + count);
    }

    std::vector<std::string> calls;
    std::vector<UIInfoEntry> lastEntries;
};

class UIProtocolTest : public testing::Test
{
protected:
    void SetUp() override { client = std::make_unique<CUIProtocol>(&port, &finish); }

    // Sends the request the script expects and delivers the instrument's answer.
    void Answer(const Frame& answer)
    {
        // Posts the answer without looking at what was sent, so a test can also deliver one that
        // the client is not waiting for.
        port.PostEvent(Reply(answer));
        RunPending();
    }

    // Brings the client to Ready with the given display items.
    void MakeReady(const std::vector<std::vector<std::uint32_t>>& items)
    {
        port.Expect(Frames::UIQryInfo(), {Reply(Frames::UIRpyInfo(0, items))});
        ASSERT_EQ(client->QueryInfo(), CUIProtocol::kSent);
        RunPending();
        ASSERT_EQ(client->GetState(), State::Ready);
        // Drops the info callback, so that a test sees just the callbacks it causes itself. The
        // query's frame stays in port.Sent() as element 0.
        finish.calls.clear();
    }

    std::size_t SentCount() const { return port.Sent().size(); }

    CScriptedPort port;
    CFinishRecorder finish;
    // Declared last and so destroyed first: the client withdraws from the port when it is
    // destroyed and needs the port to exist then.
    std::unique_ptr<CUIProtocol> client;
};

}  // namespace

TEST_F(UIProtocolTest, RegistersWithItsPort_AndWithdrawsWhenDestroyed)
{
    EXPECT_TRUE(port.IsRegistered(client.get()));
    const CUIProtocol* old = client.get();
    client.reset();
    EXPECT_FALSE(port.IsRegistered(old));
}

TEST_F(UIProtocolTest, AnsweredRequests_SendTheirFrame_AwaitTheAnswer_AndCallBack)
{
    port.Script({
        {Frames::UIQryInfo(), {Reply(Frames::UIRpyInfo(0, {{0, 2, 9}, {1, 0, 0}}))}},
        {Frames::UIReqBegin(), {Reply(Frames::UIAckBegin(0))}},
        {Frames::UIReqEnd(), {Reply(Frames::UIAckEnd(0))}},
    });
    // The reply is delivered by RunPending, not inside the call, so the awaiting state and the
    // running countdown can be seen in between.
    EXPECT_EQ(client->QueryInfo(), CUIProtocol::kSent);
    EXPECT_EQ(client->GetState(), State::AwaitInfo);
    EXPECT_TRUE(client->IsRunning());
    EXPECT_EQ(client->GetTimeoutDuration(), 20000);
    RunPending();
    EXPECT_FALSE(client->IsRunning());
    ASSERT_EQ(finish.lastEntries.size(), 2u);
    EXPECT_EQ(finish.lastEntries[0], (UIInfoEntry{0, 2, 9}));
    EXPECT_EQ(finish.lastEntries[1], (UIInfoEntry{1, 0, 0}));

    EXPECT_EQ(client->Begin(), CUIProtocol::kSent);
    EXPECT_EQ(client->GetState(), State::AwaitBegin);
    RunPending();
    EXPECT_EQ(client->End(), CUIProtocol::kSent);
    EXPECT_EQ(client->GetState(), State::AwaitEnd);
    RunPending();

    EXPECT_EQ(client->GetState(), State::Ready);
    EXPECT_EQ(finish.calls, (std::vector<std::string>{"info failed=0 count=2", "begin failed=0", "end failed=0"}));
    EXPECT_TRUE(port.ScriptDone());
}

TEST_F(UIProtocolTest, EveryRequest_IsRefusedWithCode2_WhileAnAnswerIsAwaitedOrAfterFailure)
{
    struct Case
    {
        const char* what;
        std::function<void(CUIProtocol&)> enter;
    };
    // The first three leave a request open. The last one calls OnTimeout directly, which gives the
    // failed state without waiting 20 seconds for the countdown.
    const Case cases[] = {
        {"awaiting info", [](CUIProtocol& c) { c.QueryInfo(); }},
        {"awaiting begin", [](CUIProtocol& c) { c.Begin(); }},
        {"awaiting end", [](CUIProtocol& c) { c.End(); }},
        {"failed", [](CUIProtocol& c) { c.End(); c.OnTimeout(); }},
    };
    for (const Case& c : cases)
    {
        CScriptedPort quiet;
        // Answers nothing, so the client stays in the state that enter put it in.
        quiet.SetResponder([](const std::uint8_t*, std::size_t) {});
        // This client has never received an info and so has no items. If the item count were
        // tested first, SetText and SetProgress would return kNotOffered instead of kNotReady.
        CUIProtocol ui(&quiet, &finish);
        c.enter(ui);
        const std::size_t sent = quiet.Sent().size();
        EXPECT_EQ(ui.QueryInfo(), CUIProtocol::kNotReady) << c.what;
        EXPECT_EQ(ui.Begin(), CUIProtocol::kNotReady) << c.what;
        EXPECT_EQ(ui.End(), CUIProtocol::kNotReady) << c.what;
        // The state test comes before the item count test.
        EXPECT_EQ(ui.SetText("x"), CUIProtocol::kNotReady) << c.what;
        EXPECT_EQ(ui.SetProgress(5), CUIProtocol::kNotReady) << c.what;
        EXPECT_EQ(quiet.Sent().size(), sent) << c.what;
    }
}

TEST_F(UIProtocolTest, TextAndProgress_AreRefusedWithCode3_WhenTheDisplayOffersTooFewItems)
{
    struct Case
    {
        std::vector<std::vector<std::uint32_t>> items;
        std::int32_t text;
        std::int32_t progress;
    };
    // Progress needs at least one item and text at least two: with one item, SetProgress is sent
    // while SetText is refused.
    const Case cases[] = {
        {{}, CUIProtocol::kNotOffered, CUIProtocol::kNotOffered},
        {{{1, 0, 0}}, CUIProtocol::kNotOffered, CUIProtocol::kSent},
        {{{1, 0, 0}, {0, 0, 0}}, CUIProtocol::kSent, CUIProtocol::kSent},
    };
    for (const Case& c : cases)
    {
        CScriptedPort display;
        CUIProtocol ui(&display, &finish);
        display.Expect(Frames::UIQryInfo(), {Reply(Frames::UIRpyInfo(0, c.items))});
        ui.QueryInfo();
        RunPending();
        const std::size_t before = display.Sent().size();
        if (c.text == CUIProtocol::kSent)
            display.Expect(Frames::UIReqText("x"));
        // Flag 0, because the second value of item 0 is 0 in these cases.
        if (c.progress == CUIProtocol::kSent)
            display.Expect(Frames::UIReqProgress(0, 7));
        EXPECT_EQ(ui.SetText("x"), c.text) << c.items.size() << " items";
        EXPECT_EQ(ui.SetProgress(7), c.progress) << c.items.size() << " items";
        // A refused call must send nothing: with one item the sum is 0 + 1, so one new frame.
        EXPECT_EQ(display.Sent().size() - before,
                  std::size_t(c.text == CUIProtocol::kSent) + std::size_t(c.progress == CUIProtocol::kSent));
        EXPECT_TRUE(display.ScriptDone());
        // Neither expects an answer.
        EXPECT_EQ(ui.GetState(), State::Ready);
        EXPECT_FALSE(ui.IsRunning());
    }
}

TEST_F(UIProtocolTest, Text_IsCutTo33Characters_AndAnEmptyTextSendsLengthZero)
{
    MakeReady({{0, 0, 0}, {0, 0, 0}});
    const std::string longText(40, 'k');
    port.Expect(Frames::UIReqText(longText.substr(0, 33)));
    port.Expect(Frames::UIReqText(""));
    client->SetText(longText);
    client->SetText("");
    EXPECT_TRUE(port.ScriptDone());
    ASSERT_EQ(port.Sent().size(), 3u);
    // 25 bytes go out whatever the text, as the empty one shows; 33 characters make 58.
    EXPECT_EQ(port.Sent()[1].size(), 18u + 7u + 33u);
    EXPECT_EQ(port.Sent()[2].size(), 18u + 7u);
}

TEST_F(UIProtocolTest, ProgressFlag_FollowsTheSecondValueOfItem0)
{
    // The flag is 0 for the values 0 and 1 and is 1 for 2 and 255, so the border lies between 1
    // and 2.
    for (const auto& [second, flag] : {std::pair{0u, 0u}, {1u, 0u}, {2u, 1u}, {255u, 1u}})
    {
        CScriptedPort display;
        CUIProtocol ui(&display, &finish);
        display.Expect(Frames::UIQryInfo(), {Reply(Frames::UIRpyInfo(0, {{0, second, 0}}))});
        ui.QueryInfo();
        RunPending();
        // Progress goes out as its low byte: 300 is 0x12C, so 0x2C, or 44, is sent.
        display.Expect(Frames::UIReqProgress(flag, 300 & 0xFF));
        ui.SetProgress(300);
        EXPECT_TRUE(display.ScriptDone()) << "second value " << second;
    }
}

TEST_F(UIProtocolTest, NegativeAnswers_ReportFailure_AndLeaveTheirOwnState)
{
    struct Case
    {
        const char* what;
        Frame request;
        std::function<std::int32_t(CUIProtocol&)> send;
        Frame answer;
        std::string callback;
        State after;
    };
    // A nonzero code is a refusal, but each request ends differently: begin may be tried again,
    // end leaves the client failed, and info leaves it waiting. The refused info carries one item,
    // yet the callback reports count 0.
    const Case cases[] = {
        {"begin refused: ready again", Frames::UIReqBegin(), [](CUIProtocol& c) { return c.Begin(); },
         Frames::UIAckBegin(1), "begin failed=1", State::Ready},
        {"end refused: failed for good", Frames::UIReqEnd(), [](CUIProtocol& c) { return c.End(); },
         Frames::UIAckEnd(4), "end failed=1", State::Failed},
        {"info refused: keeps awaiting info", Frames::UIQryInfo(), [](CUIProtocol& c) { return c.QueryInfo(); },
         Frames::UIRpyInfo(2, {{0, 0, 0}}), "info failed=1 count=0", State::AwaitInfo},
    };
    for (const Case& c : cases)
    {
        CScriptedPort display;
        CFinishRecorder calls;
        CUIProtocol ui(&display, &calls);
        display.Expect(c.request, {Reply(c.answer)});
        ASSERT_EQ(c.send(ui), CUIProtocol::kSent) << c.what;
        RunPending();
        EXPECT_EQ(calls.calls, std::vector<std::string>{c.callback}) << c.what;
        EXPECT_EQ(ui.GetState(), c.after) << c.what;
        // The countdown stops even where the client keeps awaiting info, so no expiry will end
        // that wait.
        EXPECT_FALSE(ui.IsRunning()) << c.what;
        // A client that is ready would send here, and the script expects no second frame.
        if (c.after != State::Ready)
        {
            EXPECT_EQ(ui.Begin(), CUIProtocol::kNotReady) << c.what;
        }
    }
}

TEST_F(UIProtocolTest, InfoWithMoreThan8Items_Keeps8)
{
    std::vector<std::vector<std::uint32_t>> items;
    // Item i is {i, i + 1, i + 2}, so the last one kept, item 7, is {7, 8, 9}; items 8 and 9 are
    // dropped.
    for (std::uint32_t i = 0; i < 10; ++i)
        items.push_back({i, i + 1, i + 2});
    port.Expect(Frames::UIQryInfo(), {Reply(Frames::UIRpyInfo(0, items))});
    client->QueryInfo();
    RunPending();
    ASSERT_EQ(finish.lastEntries.size(), 8u);
    EXPECT_EQ(finish.lastEntries[7], (UIInfoEntry{7, 8, 9}));
}

TEST_F(UIProtocolTest, AnswerNotAwaited_StopsTheCountdown_AndChangesNothingElse)
{
    port.Expect(Frames::UIReqBegin());
    client->Begin();
    ASSERT_TRUE(client->IsRunning());
    // An end answer while begin is awaited: it stops the countdown although it is not the one
    // wanted, so the client goes on waiting with no time limit.
    Answer(Frames::UIAckEnd(0));
    EXPECT_FALSE(client->IsRunning());
    EXPECT_EQ(client->GetState(), State::AwaitBegin);
    EXPECT_TRUE(finish.calls.empty());
}

TEST_F(UIProtocolTest, AnswerWhileReady_CallsNoCallback)
{
    Answer(Frames::UIAckBegin(0));
    Answer(Frames::UIAckEnd(0));
    Answer(Frames::UIRpyInfo(0, {{0, 0, 0}}));
    EXPECT_TRUE(finish.calls.empty());
    EXPECT_EQ(client->GetState(), State::Ready);
}

TEST_F(UIProtocolTest, PortError_FailsSilentlyOnlyWhileAnAnswerIsAwaited)
{
    port.PostEvent(PortFailure(19, 5));
    RunPending();
    EXPECT_EQ(client->GetState(), State::Ready);

    port.Expect(Frames::UIQryInfo());
    client->QueryInfo();
    port.PostEvent(PortFailure(2));
    RunPending();
    EXPECT_EQ(client->GetState(), State::Failed);
    EXPECT_TRUE(finish.calls.empty());
    // The countdown is left running.
    EXPECT_TRUE(client->IsRunning());
}

TEST_F(UIProtocolTest, Countdown_FailsSilently_AndALateAnswerIsIgnored)
{
    // The scale is shared by the countdowns, so it is put back to 1 right after Begin. At 100 the
    // 20000 ms wait elapses in 200 ms.
    Fenwix::Port::CTimeoutHandler::SetTimeScale(100);
    port.Expect(Frames::UIReqBegin());
    client->Begin();
    Fenwix::Port::CTimeoutHandler::SetTimeScale(1);
    EXPECT_TRUE(RunUntil([&] { return client->GetState() == State::Failed; }));
    Answer(Frames::UIAckBegin(0));
    EXPECT_TRUE(finish.calls.empty());
    EXPECT_EQ(client->GetState(), State::Failed);
    EXPECT_EQ(client->QueryInfo(), CUIProtocol::kNotReady);
}
