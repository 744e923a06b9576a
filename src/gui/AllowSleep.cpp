/*
 * Translates the choice into execution-state flags and passes them to the platform layer with the
 * tool's name and a reason.
 */
#include "gui/AllowSleep.h"

#include "gui/ToolNames.h"
#include "platform/ExecutionState.h"

void AllowSleep(bool allow)
{
    // With true, CONTINUOUS stands alone, without the SYSTEM_REQUIRED that false had added.
    const std::uint32_t flags = allow
        ? Platform::EXECUTION_CONTINUOUS
        : Platform::EXECUTION_CONTINUOUS | Platform::EXECUTION_SYSTEM_REQUIRED;
    Platform::SetExecutionState(flags, ToolNames::AppName().utf8_str(),
                                "The instrument's new OS is being installed");
}
