#include "host/TimeoutHandler.h"

#include <algorithm>

namespace Fenwix::Port {

namespace {
// Divides every countdown; changed only by tests, on the GUI thread.
std::int32_t g_timeScale = 1;
}  // namespace

void CTimeoutHandler::SetTimeScale(std::int32_t divisor)
{
    g_timeScale = std::max<std::int32_t>(divisor, 1);
}

std::int32_t CTimeoutHandler::ScaledDuration(std::int32_t milliseconds)
{
    if (milliseconds <= 0)
        return milliseconds;
    return std::max<std::int32_t>(milliseconds / g_timeScale, 1);
}

bool CTimeoutHandler::StartTimeout(std::int32_t milliseconds)
{
    // The framework's Unix timers would accept these and fire at once; the countdown's contract
    // is to refuse them, after cancelling what was pending.
    if (milliseconds == 0 || milliseconds < -1)
    {
        StopTimeout();
        return false;
    }
    return Start(milliseconds == -1 ? -1 : ScaledDuration(milliseconds), wxTIMER_ONE_SHOT);
}

void CTimeoutHandler::StopTimeout()
{
    if (IsRunning())
        Stop();
}

void CTimeoutHandler::Notify()
{
    OnTimeout();
}

}  // namespace Fenwix::Port
