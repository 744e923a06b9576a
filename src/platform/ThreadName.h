#pragma once
// Names the calling thread as the system shows it (top -H, gdb, perf, /proc/<pid>/task/*/comm),
// so the tool's own threads can be told apart from the libraries' ones. At most 15 characters
// are kept. Non-blocking, any thread; a name the system refuses is silently left unchanged.

namespace Platform {

void SetCurrentThreadName(const char* name);

}  // namespace Platform
