#pragma once
// A connection of the caller's own to the system D-Bus (the bus named by
// DBUS_SYSTEM_BUS_ADDRESS, else the default system bus), for the Linux services that ask
// logind or UPower. Not GLib's shared connection: that one would end the process when the bus
// goes away, and would keep the address of the first use.
//
// Threads: any. Blocks while it connects. Returns null without a system bus; the caller owns the
// connection (g_dbus_connection_close_sync, g_object_unref).
#include <gio/gio.h>

namespace Platform {

GDBusConnection* ConnectToSystemBus();

}  // namespace Platform
