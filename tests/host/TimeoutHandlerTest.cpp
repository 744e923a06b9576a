#include <chrono>
#include <functional>

#include <gtest/gtest.h>
#include <wx/utils.h>

#include "EventLoop.h"
#include "host/TimeoutHandler.h"

using Fenwix::Port::CTimeoutHandler;
using TestSupport::RunUntil;

namespace {

using SteadyClock = std::chrono::steady_clock;

class CCountdown : public CTimeoutHandler
{
public:
    void OnTimeout() override
    {
        firedAt = SteadyClock::now();
        ++fired;
        runningInside = IsRunning();
        if (then)
            then(*this);
    }

    int fired = 0;
    SteadyClock::time_point firedAt;
    bool runningInside = true;
    std::function<void(CCountdown&)> then;
};

// Countdowns run 20 times faster here: the 20000 ms reply wait elapses in a second. A loaded
// machine fires timers late, never early: the tests check how long a countdown took at least.
// That a countdown does not fire is seen once a later one has: the loop fires timers in the
// order they fall due (RunPast).
class TimeoutHandlerTest : public testing::Test
{
protected:
    void SetUp() override { CTimeoutHandler::SetTimeScale(kScale); }
    void TearDown() override { CTimeoutHandler::SetTimeScale(1); }

    static long MsSince(SteadyClock::time_point start, SteadyClock::time_point end)
    {
        return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count());
    }

    // Runs the loop until a countdown armed now for `milliseconds` has elapsed: by then every
    // countdown that fell due earlier has done what it does.
    static void RunPast(std::int32_t milliseconds)
    {
        CCountdown witness;
        ASSERT_TRUE(witness.StartTimeout(milliseconds));
        ASSERT_TRUE(RunUntil([&] { return witness.fired > 0; }));
    }

    static constexpr std::int32_t kScale = 20;
    static constexpr long kReplyRealMs = Fenwix::Port::kReplyTimeoutMs / kScale;
};

}  // namespace

TEST_F(TimeoutHandlerTest, ReplyCountdown_ElapsesOnce_WithTheTimerAlreadyStopped)
{
    CCountdown countdown;
    ASSERT_TRUE(countdown.StartTimeout(Fenwix::Port::kReplyTimeoutMs));
    EXPECT_TRUE(countdown.IsRunning());
    EXPECT_EQ(countdown.GetTimeoutDuration(), 20000);
    EXPECT_TRUE(RunUntil([&] { return countdown.fired > 0; }));
    EXPECT_FALSE(countdown.runningInside);
    RunPast(2 * Fenwix::Port::kReplyTimeoutMs);
    EXPECT_EQ(countdown.fired, 1);
    EXPECT_FALSE(countdown.IsRunning());
}

TEST_F(TimeoutHandlerTest, RestartLate_ExtendsTheCountdown_PastTheFirstExpiry)
{
    CCountdown countdown;
    countdown.StartTimeout(Fenwix::Port::kReplyTimeoutMs);
    ASSERT_TRUE(RunUntil([&] { return countdown.GetElapsedMs() >= Fenwix::Port::kReplyTimeoutMs / 2; }));
    ASSERT_EQ(countdown.fired, 0);
    const SteadyClock::time_point restarted = SteadyClock::now();
    countdown.StartTimeout(Fenwix::Port::kReplyTimeoutMs);
    // The first countdown's expiry passes without a call; the restarted one elapses later.
    EXPECT_TRUE(RunUntil([&] { return countdown.fired > 0; }));
    EXPECT_GE(MsSince(restarted, countdown.firedAt), kReplyRealMs);
    RunPast(Fenwix::Port::kReplyTimeoutMs);
    EXPECT_EQ(countdown.fired, 1);
}

TEST_F(TimeoutHandlerTest, StartWhilePending_RestartsTheFullDuration)
{
    CCountdown countdown;
    countdown.StartTimeout(1000);  // 50 ms here
    const SteadyClock::time_point restarted = SteadyClock::now();
    countdown.StartTimeout(Fenwix::Port::kReplyTimeoutMs);
    EXPECT_TRUE(RunUntil([&] { return countdown.fired > 0; }));
    EXPECT_GE(MsSince(restarted, countdown.firedAt), kReplyRealMs);
    RunPast(Fenwix::Port::kReplyTimeoutMs);
    EXPECT_EQ(countdown.fired, 1);
}

TEST_F(TimeoutHandlerTest, Stop_CancelsPending_AndDoesNothingWhenIdle)
{
    CCountdown countdown;
    countdown.StopTimeout();
    EXPECT_FALSE(countdown.IsRunning());
    countdown.StartTimeout(1000);  // 50 ms here
    countdown.StopTimeout();
    EXPECT_FALSE(countdown.IsRunning());
    RunPast(2000);
    EXPECT_EQ(countdown.fired, 0);
}

TEST_F(TimeoutHandlerTest, Stop_AfterTheExpiryFellDue_StillPreventsOnTimeout)
{
    CCountdown countdown;
    countdown.StartTimeout(100);  // 5 ms here
    // Due, but the loop has not run.
    while (countdown.GetElapsedMs() < 100)
        wxMilliSleep(1);
    countdown.StopTimeout();
    RunPast(200);
    EXPECT_EQ(countdown.fired, 0);
}

TEST_F(TimeoutHandlerTest, MinusOne_ReusesThePreviousDuration)
{
    CCountdown countdown;
    EXPECT_FALSE(countdown.StartTimeout(-1));  // nothing to reuse yet
    countdown.StartTimeout(1000);
    countdown.StopTimeout();
    EXPECT_TRUE(countdown.StartTimeout(-1));
    EXPECT_EQ(countdown.GetTimeoutDuration(), 1000);
    EXPECT_TRUE(RunUntil([&] { return countdown.fired > 0; }));
}

TEST_F(TimeoutHandlerTest, InvalidDurations_CancelPending_ReturnFalse_AndStayIdle)
{
    for (const std::int32_t duration : {0, -2, -20000})
    {
        CCountdown countdown;
        countdown.StartTimeout(1000);
        EXPECT_FALSE(countdown.StartTimeout(duration)) << duration;
        EXPECT_FALSE(countdown.IsRunning()) << duration;
        RunPast(2000);
        EXPECT_EQ(countdown.fired, 0) << duration;
    }
}

TEST_F(TimeoutHandlerTest, OnTimeout_MayArmTheNextCountdown)
{
    CCountdown countdown;
    countdown.then = [](CCountdown& self) {
        if (self.fired == 1)
        {
            EXPECT_TRUE(self.StartTimeout(1000));
        }
    };
    countdown.StartTimeout(1000);
    EXPECT_TRUE(RunUntil([&] { return countdown.fired == 2; }));
}

TEST_F(TimeoutHandlerTest, DestroyingAPendingCountdown_CancelsIt)
{
    int fired = 0;
    {
        CCountdown countdown;
        countdown.then = [&fired](CCountdown&) { ++fired; };
        countdown.StartTimeout(100);  // 5 ms here
    }
    RunPast(200);
    EXPECT_EQ(fired, 0);
}
