// The step line's time left: when an estimate is given, and how it reads.
#include <gtest/gtest.h>

#include "app/UpdateStep.h"

namespace {

using ToolApp::CTimeLeft;
using namespace std::chrono_literals;

TEST(TimeLeft, FromTheRateSoFar_OnceEnoughOfTheStepHasPassed)
{
    const CTimeLeft::Clock::time_point start{};
    CTimeLeft timeLeft;
    EXPECT_EQ(timeLeft.SecondsLeft(50, start + 10s), -1) << "not started";

    timeLeft.Start(start);
    const struct {
        std::chrono::milliseconds elapsed;
        int percent;
        std::int64_t left;
    } cases[] = {
        {1999ms, 50, -1},  // too early for a rate
        {10s, 2, -1},      // too little sent: the start of a transfer is slow
        {10s, 3, 324},     // 10 s for 3 %: 97 % take 323.3 s, rounded up
        {10s, 25, 30},
        {30s, 99, 1},
        {30s, 100, -1},    // done: nothing left to tell
    };
    for (const auto& c : cases)
        EXPECT_EQ(timeLeft.SecondsLeft(c.percent, start + c.elapsed), c.left) << c.elapsed.count() << " ms, " << c.percent << " %";

    // A new step counts from its own start.
    timeLeft.Start(start + 60s);
    EXPECT_EQ(timeLeft.SecondsLeft(25, start + 61s), -1);
    EXPECT_EQ(timeLeft.SecondsLeft(25, start + 70s), 30);
    timeLeft.Stop();
    EXPECT_EQ(timeLeft.SecondsLeft(25, start + 70s), -1);
}

TEST(TimeLeft, ReadsInFiveSecondsUnderAMinute_ThenInMinutes)
{
    const struct {
        std::int64_t seconds;
        const char* text;
    } cases[] = {
        {0, "a few seconds left"},   {9, "a few seconds left"}, {10, "about 10 s left"},
        {11, "about 15 s left"},     {55, "about 55 s left"},   {56, "about 1 min left"},
        {89, "about 1 min left"},    {90, "about 2 min left"},  {600, "about 10 min left"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToolApp::TimeLeftText(c.seconds), c.text) << c.seconds;
}

}  // namespace
