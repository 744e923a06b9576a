#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Sim {

// What the instrument saw and did, one line per event: "event=<name> key=value ...".
// Thread-safe: any thread may add, read or wait. A listener, when set, sees every line as
// it is added (instrument-sim prints them); it runs on the adding thread, outside the lock.
class CEventLog {
public:
    using Listener = std::function<void(const std::string&)>;

    void SetListener(Listener listener);
    void Add(std::string line);
    std::vector<std::string> Lines() const;
    // Index of the first line at index >= from that starts with prefix, waiting up to
    // timeout for it; -1 when none came.
    int WaitFor(const std::string& prefix, std::chrono::milliseconds timeout, std::size_t from) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    Listener m_listener;
};

}  // namespace Sim
