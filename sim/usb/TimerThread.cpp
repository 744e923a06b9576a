/*
 * Keeps tasks in a multimap by due time; one thread sleeps until the earliest is due and runs it
 * with the queue unlocked.
 */
#include "sim/usb/TimerThread.h"

#include <utility>

namespace Sim {

CTimerThread::CTimerThread() : m_thread([this] { Loop(); }) {}

CTimerThread::~CTimerThread()
{
    Stop();
}

void CTimerThread::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void CTimerThread::RunAt(Clock::time_point due, std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tasks.emplace(due, std::move(task));
    }
    m_changed.notify_all();
}

void CTimerThread::Loop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        if (m_tasks.empty()) {
            m_changed.wait(lock);
            continue;
        }
        const auto due = m_tasks.begin()->first;
        // Checked again after each wake-up, since a new task or a spurious wake may have ended the
        // wait early.
        if (Clock::now() < due) {
            m_changed.wait_until(lock, due);
            continue;
        }
        // Taken out before unlocking, because RunAt may change the map while the task runs.
        std::function<void()> task = std::move(m_tasks.begin()->second);
        m_tasks.erase(m_tasks.begin());
        lock.unlock();
        task();
        lock.lock();
    }
}

}  // namespace Sim
