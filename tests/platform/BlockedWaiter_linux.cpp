/*
 * The waiter publishes its kernel thread id, and the acting thread polls that thread's state under
 * /proc until it sleeps or five seconds pass.
 */
#include "BlockedWaiter.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

void BlockedWaiter::IAmTheWaiter() { id_ = gettid(); }

bool BlockedWaiter::Blocks() const {
  while (id_.load() == 0) std::this_thread::yield();
  const std::string path = "/proc/self/task/" + std::to_string(id_.load()) + "/stat";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  do {
    std::ifstream stat(path);
    std::string line;
    std::getline(stat, line);
    // "tid (name) S ...": the state follows the name, which may hold spaces and brackets.
    const auto close = line.rfind(')');
    // In "12 (a) S" the bracket is at index 5 and the state at 7; an unreadable file leaves the
    // line empty and is retried.
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S')
      return true;
    std::this_thread::yield();
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}
