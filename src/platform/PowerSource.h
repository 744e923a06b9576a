#pragma once
// Whether the computer runs on its battery: the programs warn before an update that a battery
// running out would cut short. On Linux UPower's OnBattery property (org.freedesktop.UPower on
// the system D-Bus named by DBUS_SYSTEM_BUS_ADDRESS, else the default system bus); on Windows
// GetSystemPowerStatus (PowerSource_win32.cpp).
//
// Threads: any. Blocks while it asks: on Linux a private connection to the system bus and one
// call, bounded by kPowerQueryTimeoutMs; on Windows not at all.
// Errors: none. A computer that cannot tell (no system bus, no UPower on it, an unknown line
// status) is taken to be on mains power, so that a desktop without UPower is never kept from an
// update.

namespace Platform {

constexpr int kPowerQueryTimeoutMs = 2000;

// True when the computer runs on its battery now.
bool IsOnBattery();

}  // namespace Platform
