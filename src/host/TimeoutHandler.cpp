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

std::int32_t CTimeoutHandler::GetElapsedMs() const
{
    if (!m_pending)
        return 0;
    const std::int64_t scaled = ScaledDuration(m_duration);
    const std::int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
    const std::int64_t run = std::clamp<std::int64_t>(scaled - left, 0, scaled);
    return static_cast<std::int32_t>(run * m_duration / scaled);
}

bool CTimeoutHandler::StartTimeout(std::int32_t milliseconds)
{
    if (milliseconds == -1)
        milliseconds = m_duration;
    // The framework's Unix timers would accept these and fire at once; the countdown's contract
    // is to refuse them, after cancelling what was pending.
    if (milliseconds <= 0)
    {
        StopTimeout();
        return false;
    }
    const std::int32_t scaled = ScaledDuration(milliseconds);
    const Clock::time_point now = Clock::now();
    m_duration = milliseconds;
    m_deadline = now + std::chrono::milliseconds(scaled);
    m_pending = true;
    if (wxTimer::IsRunning() && m_platformDue <= m_deadline)
        return true;
    if (!ArmPlatformTimer(now, scaled))
    {
        m_pending = false;
        return false;
    }
    return true;
}

void CTimeoutHandler::StopTimeout()
{
    m_pending = false;
}

bool CTimeoutHandler::ArmPlatformTimer(Clock::time_point now, std::int32_t milliseconds)
{
    m_platformDue = now + std::chrono::milliseconds(milliseconds);
    return Start(milliseconds, wxTIMER_ONE_SHOT);
}

void CTimeoutHandler::Notify()
{
    if (!m_pending)
        return;
    const Clock::time_point now = Clock::now();
    if (now < m_deadline)
    {
        // Restarted since the framework timer was armed, or fired early by a clock set
        // forward: wait for the rest.
        ArmForTheRest(now);
        return;
    }
    m_pending = false;
    OnTimeout();
}

void CTimeoutHandler::OnClockStepped()
{
    if (!wxTimer::IsRunning())
        return;
    if (!m_pending)
    {
        Stop();  // due for nothing
        return;
    }
    ArmForTheRest(Clock::now());
}

void CTimeoutHandler::ArmForTheRest(Clock::time_point now)
{
    const auto rest = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - now).count();
    ArmPlatformTimer(now, static_cast<std::int32_t>(std::max<decltype(rest)>(rest, 1)));
}

}  // namespace Fenwix::Port
