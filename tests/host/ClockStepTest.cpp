// Countdowns while the wall clock is set. These tests really set the machine's clock (and set
// it back by the same step at once), so they need root and run alone; without the right to set
// the clock they are skipped.
#include <ctime>
#include <chrono>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "EventLoop.h"
#include "host/TimeoutHandler.h"
#include "platform/ClockStepListener.h"

using Fenwix::Port::CTimeoutHandler;
using TestSupport::RunUntil;

namespace {

using SteadyClock = std::chrono::steady_clock;

class CCountdown : public CTimeoutHandler
{
public:
    void OnTimeout() override { firedAt = SteadyClock::now(); ++fired; }
    int fired = 0;
    SteadyClock::time_point firedAt;
};

// Steps the wall clock by `seconds` and back again when it goes out of scope.
class CClockStep
{
public:
    explicit CClockStep(long seconds) : m_seconds(seconds) { m_done = Step(seconds); }
    ~CClockStep()
    {
        if (m_done)
            Step(-m_seconds);
    }
    CClockStep(const CClockStep&) = delete;
    CClockStep& operator=(const CClockStep&) = delete;
    bool Done() const { return m_done; }

private:
    static bool Step(long seconds)
    {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        now.tv_sec += seconds;
        return clock_settime(CLOCK_REALTIME, &now) == 0;
    }
    long m_seconds;
    bool m_done = false;
};

class CCountingListener : public Platform::CClockStepListener
{
public:
    void OnClockStepped() override { ++told; }
    int told = 0;
};

struct StepCase
{
    const char* name;
    long stepSeconds;
};

class CountdownAcrossAClockStep : public testing::TestWithParam<StepCase>
{
};

}  // namespace

// Set back, the framework's console timer would wait the step on top; set forward, it fires at
// once. Either way the countdown ends when its own duration has passed.
TEST_P(CountdownAcrossAClockStep, EndsAfterItsOwnDuration)
{
    constexpr long kDurationMs = 600;
    RunUntil([] { return false; }, 50);  // the event loop and its clock watch exist
    CCountdown countdown;
    const SteadyClock::time_point start = SteadyClock::now();
    ASSERT_TRUE(countdown.StartTimeout(kDurationMs));
    CClockStep step(GetParam().stepSeconds);
    if (!step.Done())
        GTEST_SKIP() << "setting the clock needs root (CAP_SYS_TIME)";
    ASSERT_TRUE(RunUntil([&] { return countdown.fired > 0; }, 5000));
    EXPECT_EQ(countdown.fired, 1);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(countdown.firedAt - start).count();
    EXPECT_GE(took, kDurationMs);
    EXPECT_LT(took, kDurationMs + 3000);
}

INSTANTIATE_TEST_SUITE_P(Steps, CountdownAcrossAClockStep,
                         testing::Values(StepCase{"BackTenSeconds", -10}, StepCase{"ForwardTenSeconds", 10}),
                         [](const testing::TestParamInfo<StepCase>& info) { return info.param.name; });

TEST(ClockStepListener, EveryLiveListenerIsTold_NoneThatIsGone)
{
    std::vector<std::unique_ptr<CCountingListener>> listeners;
    for (int i = 0; i < 4; ++i)
        listeners.push_back(std::make_unique<CCountingListener>());
    listeners[1].reset();  // from the middle
    listeners[3].reset();  // the newest
    Platform::CClockStepListener::TellAll();
    EXPECT_EQ(listeners[0]->told, 1);
    EXPECT_EQ(listeners[2]->told, 1);
    listeners[0].reset();  // the oldest
    Platform::CClockStepListener::TellAll();
    EXPECT_EQ(listeners[2]->told, 2);
}
