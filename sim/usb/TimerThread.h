#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace Sim {

// One thread that runs queued tasks at their due time, in due-time order. Tasks run on that
// thread with no lock of this class held, so they may queue further tasks. Stop (or the
// destructor) drops the tasks not yet due and joins the thread.
class CTimerThread {
public:
    using Clock = std::chrono::steady_clock;

    CTimerThread();
    ~CTimerThread();
    CTimerThread(const CTimerThread&) = delete;
    CTimerThread& operator=(const CTimerThread&) = delete;

    // Any thread; never blocks beyond the queue's lock.
    void RunAt(Clock::time_point due, std::function<void()> task);
    void RunAfter(std::chrono::milliseconds delay, std::function<void()> task)
    {
        RunAt(Clock::now() + delay, std::move(task));
    }
    // Waits for the task that is running, if any, and runs no other: what it queues meanwhile
    // is dropped. So an owner stops the thread while its tasks may still reach it through
    // its members. Any thread but this one's.
    void Stop();

private:
    void Loop();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::multimap<Clock::time_point, std::function<void()>> m_tasks;
    bool m_stop = false;
    std::thread m_thread;  // last: starts once the members above exist
};

}  // namespace Sim
