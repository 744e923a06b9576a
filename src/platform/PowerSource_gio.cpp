/*
 * Reads one property synchronously on each call and caches nothing; a missing bus, a failed call
 * or a non-boolean value all end in false, so callers cannot tell mains power from no answer.
 */
#include "platform/PowerSource.h"

#include "platform/SystemBus_gio.h"

namespace Platform {

bool IsOnBattery()
{
    GDBusConnection* bus = ConnectToSystemBus();
    if (bus == nullptr)
        return false;

    bool onBattery = false;
    // UPower is started by the bus when it is installed but not running yet.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.UPower", "OnBattery"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, kPowerQueryTimeoutMs, nullptr, nullptr);
    if (reply != nullptr) {
        GVariant* value = nullptr;
        // Get wraps the property in a variant, so unpacking yields an inner value with its own
        // reference, released separately from the reply.
        g_variant_get(reply, "(v)", &value);
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
            onBattery = g_variant_get_boolean(value) != FALSE;
        g_variant_unref(value);
        g_variant_unref(reply);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return onBattery;
}

}  // namespace Platform
