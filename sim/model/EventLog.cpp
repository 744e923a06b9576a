/*
 * Keeps a growing list of event lines behind one mutex; each added line wakes the waiters and then
 * goes to the listener.
 */
#include "sim/model/EventLog.h"

#include <utility>

namespace Sim {

void CEventLog::SetListener(Listener listener)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listener = std::move(listener);
}

void CEventLog::Add(std::string line)
{
    Listener listener;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(line);
        // The copy lets the listener run unlocked, so it may itself call Add or Lines without
        // deadlock.
        listener = m_listener;
    }
    m_changed.notify_all();
    if (listener)
        listener(line);
}

std::vector<std::string> CEventLog::Lines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

int CEventLog::WaitFor(const std::string& prefix, std::chrono::milliseconds timeout,
                       std::size_t from) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        for (std::size_t i = from; i < m_lines.size(); ++i)
            if (m_lines[i].compare(0, prefix.size(), prefix) == 0)
                return static_cast<int>(i);
        // Lines below this index are already searched; after a wake-up, spurious or not, only
        // newer ones are looked at.
        from = m_lines.size();
        if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            // A line may have arrived just as the deadline passed, so look once more before giving
            // up.
            for (std::size_t i = from; i < m_lines.size(); ++i)
                if (m_lines[i].compare(0, prefix.size(), prefix) == 0)
                    return static_cast<int>(i);
            return -1;
        }
    }
}

}  // namespace Sim
