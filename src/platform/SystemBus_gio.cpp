/*
 * Resolves the system bus address, then opens a connection to it; either failure shows only as a
 * null result.
 */
#include "platform/SystemBus_gio.h"

namespace Platform {

GDBusConnection* ConnectToSystemBus()
{
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (address == nullptr)
        return nullptr;
    // The message bus flag makes GIO send the Hello call that a bus expects first.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    return bus;
}

}  // namespace Platform
