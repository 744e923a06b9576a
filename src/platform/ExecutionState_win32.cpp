#include "platform/ExecutionState.h"

#include <windows.h>

#include <atomic>

namespace Platform {

namespace {
// The system keeps the state per thread; the tool asks and releases on its GUI thread.
std::atomic<bool> required{false};
}  // namespace

bool SetExecutionState(std::uint32_t flags, const char*, const char*)
{
    // The system shows no requester's name or reason for this kind of request.
    if (flags == (EXECUTION_CONTINUOUS | EXECUTION_SYSTEM_REQUIRED)) {
        if (SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0)
            required = true;
    } else if (flags == EXECUTION_CONTINUOUS) {
        if (SetThreadExecutionState(ES_CONTINUOUS) != 0)
            required = false;
    }
    return required;
}

bool IsSleepInhibited()
{
    return required;
}

}  // namespace Platform
