// Countdowns and the clock watch while the wall clock is set.
//
// clock_step_tests leaves the machine's clock alone: it sets the wall clock only as this process's
// framework sees it (its console timers read the clock through gettimeofday(), which this program
// defines ahead of the C library's) and makes the clock watch fire as a real step makes it fire.
// Built with REAL_CLOCK_STEPS (real_clock_step_tests, only with the CMake option
// TEST_REAL_CLOCK_STEPS) the same tests set the machine's clock instead, which needs root; a guard
// process then puts the clock back if the test dies between a step and its undo.
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "EventLoop.h"
#include "host/TimeoutHandler.h"
#include "platform/ClockStepListener.h"

using Fenwix::Port::CTimeoutHandler;
using TestSupport::RunUntil;

namespace {

using SteadyClock = std::chrono::steady_clock;

#ifndef REAL_CLOCK_STEPS
// How far the wall clock seen by the framework is from the machine's.
std::atomic<long long> g_wallClockOffsetUs{0};
#endif

}  // namespace

#ifndef REAL_CLOCK_STEPS
// The framework's timers read the wall clock here (the executable's definition comes before the
// C library's for every library it loads).
extern "C" int gettimeofday(struct timeval* __restrict tv, void* __restrict) noexcept
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const long long us = now.tv_sec * 1000000LL + now.tv_nsec / 1000 + g_wallClockOffsetUs.load();
    tv->tv_sec = static_cast<time_t>(us / 1000000);
    tv->tv_usec = static_cast<suseconds_t>(us % 1000000);
    return 0;
}
#endif

namespace {

class CCountdown : public CTimeoutHandler
{
public:
    void OnTimeout() override { firedAt = SteadyClock::now(); ++fired; }
    int fired = 0;
    SteadyClock::time_point firedAt;
};

#ifdef REAL_CLOCK_STEPS
// Puts the machine's clock back if this process dies with a step not undone (an abort, a
// sanitizer halt, a time-out's kill): a process of its own, out of reach of a kill of this one's
// process tree, that waits for this one to end. The wall clock minus the monotonic clock changes
// only when the clock is set, so it knows where the clock belongs without knowing the steps.
class CClockGuard
{
public:
    CClockGuard()
    {
        int fds[2];
        if (pipe(fds) != 0)
            std::abort();
        const long long belongs = WallMinusMonotonicNs();
        const pid_t child = fork();
        if (child == 0)
        {
            close(fds[1]);
            setsid();
            if (fork() != 0)
                _exit(0);
            ssize_t got;
            do  // until this process's end closes the pipe
            {
                char byte;
                got = read(fds[0], &byte, 1);
            } while (got > 0 || (got < 0 && errno == EINTR));
            const long long off = WallMinusMonotonicNs() - belongs;
            if (off > 1000000000LL || off < -1000000000LL)
            {
                timespec now{};
                clock_gettime(CLOCK_REALTIME, &now);
                const long long ns = now.tv_sec * 1000000000LL + now.tv_nsec - off;
                now.tv_sec = static_cast<time_t>(ns / 1000000000LL);
                now.tv_nsec = static_cast<long>(ns % 1000000000LL);
                clock_settime(CLOCK_REALTIME, &now);
            }
            _exit(0);
        }
        close(fds[0]);
        m_pipe = fds[1];
        if (child > 0)
            waitpid(child, nullptr, 0);
    }
    ~CClockGuard() { close(m_pipe); }
    CClockGuard(const CClockGuard&) = delete;
    CClockGuard& operator=(const CClockGuard&) = delete;

private:
    static long long WallMinusMonotonicNs()
    {
        timespec wall{}, mono{};
        clock_gettime(CLOCK_REALTIME, &wall);
        clock_gettime(CLOCK_MONOTONIC, &mono);
        return (wall.tv_sec - mono.tv_sec) * 1000000000LL + (wall.tv_nsec - mono.tv_nsec);
    }
    int m_pipe = -1;
};

bool StepWallClock(long seconds)
{
    static CClockGuard guard;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    now.tv_sec += seconds;
    return clock_settime(CLOCK_REALTIME, &now) == 0;
}
#else
bool StepWallClock(long seconds)
{
    g_wallClockOffsetUs += seconds * 1000000LL;
    TestSupport::InjectClockStep();
    return true;
}
#endif

// Steps the wall clock by `seconds` and back again when it goes out of scope.
class CClockStep
{
public:
    explicit CClockStep(long seconds) : m_seconds(seconds) { m_done = StepWallClock(seconds); }
    ~CClockStep()
    {
        if (m_done)
            StepWallClock(-m_seconds);
    }
    CClockStep(const CClockStep&) = delete;
    CClockStep& operator=(const CClockStep&) = delete;
    bool Done() const { return m_done; }

private:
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

void PrintTo(const StepCase& c, std::ostream* os)
{
    *os << c.name;
}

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

// The watch hears of every step, each from the event loop, and tells every listener.
TEST(ClockStepWatch, TellsTheListenersOfEachStepFromTheEventLoop)
{
    CCountingListener first;
    CCountingListener second;
    {
        CClockStep step(-10);
        if (!step.Done())
            GTEST_SKIP() << "setting the clock needs root (CAP_SYS_TIME)";
        ASSERT_TRUE(RunUntil([&] { return first.told == 1 && second.told == 1; }, 5000));
    }
    // Undoing the step is a step too: the watch keeps watching after the first.
    ASSERT_TRUE(RunUntil([&] { return first.told == 2 && second.told == 2; }, 5000));
    RunUntil([] { return false; }, 100);
    EXPECT_EQ(first.told, 2);
}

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
