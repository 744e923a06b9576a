#pragma once
// Keeping the computer awake: the stand-in for the thread execution state of the original
// platform. Asking for "system required" continuously takes a systemd-logind inhibitor lock of
// kind "sleep" in mode "block" over the system D-Bus (org.freedesktop.login1.Manager.Inhibit);
// logind keeps the system from sleeping for as long as the descriptor it returned stays open.
// "Continuous" alone closes the descriptor, and the system may sleep again. The display may
// always blank. Without a system bus, or without logind on it, the request does nothing.
// On Windows it is the system's own SetThreadExecutionState (ExecutionState_win32.cpp), which
// keeps the request per thread: release it on the thread that asked; `who` and `why` are not
// shown there.
//
// Threads: any thread; the process-wide lock state is guarded. SetExecutionState blocks while it
// talks to the bus: connecting and one method call, bounded by a 5 s reply timeout.
// Errors: none reported beyond the result; the bus's own error is dropped, since the update
// goes on whether or not the system may sleep.

#include <cstdint>

namespace Platform {

enum ExecutionState : std::uint32_t
{
    EXECUTION_SYSTEM_REQUIRED = 0x00000001,
    EXECUTION_CONTINUOUS = 0x80000000,
};

// `flags` EXECUTION_CONTINUOUS | EXECUTION_SYSTEM_REQUIRED: hold the lock from now on (a second
// request while it is held changes nothing). EXECUTION_CONTINUOUS alone: release it. Any other
// value changes nothing. `who` and `why` are shown by logind to the user (for example by
// "systemd-inhibit --list"); they are copied. Returns true when the lock is held afterwards.
bool SetExecutionState(std::uint32_t flags, const char* who, const char* why);

// Whether this process holds the lock now.
bool IsSleepInhibited();

}  // namespace Platform
