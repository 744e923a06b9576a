/*
 * Runs a dbusmock UPower service as a child process and steers it over the system bus. The
 * constructor spawns it and polls the bus until the name is owned, SetOnBattery writes the
 * property through the standard Properties interface, and the destructor ends the child and polls
 * until the name is free. The next test thus does not meet the old service.
 */
#include "UPowerMock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

namespace {

const char* const kName = "org.freedesktop.UPower";

// Asks the bus daemon rather than UPower, so there is an answer while nobody owns the name; no bus
// or a failed call counts as not owned.
bool NameOwned()
{
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (bus == nullptr)
        return false;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kName),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply != nullptr) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owned != FALSE;
}

bool WaitForName(bool owned)
{
    // 200 tries 25 ms apart give the name about 5 s to appear or go, plus the time of the calls.
    for (int i = 0; i < 200; ++i) {
        if (NameOwned() == owned)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

}  // namespace

CUPowerMock::CUPowerMock(bool onBattery)
{
    const std::string parameters = std::string("{\"OnBattery\": ") + (onBattery ? "true" : "false") + "}";
    // The Debian interpreter, for which python3-dbusmock is installed.
    const gchar* argv[] = {"/usr/bin/python3", "-m", "dbusmock", "--template", "upower", "--system",
                           "--parameters", parameters.c_str(), nullptr};
    GError* error = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib would reap the process itself, and the waitpid in the
    // destructor could not wait for it.
    if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr,
                       nullptr, &m_pid, &error)) {
        ADD_FAILURE() << "the UPower mock did not start: " << error->message;
        g_error_free(error);
        // Zero tells the destructor that there is no child; kill with pid 0 would signal the
        // test's own process group.
        m_pid = 0;
        return;
    }
    EXPECT_TRUE(WaitForName(true)) << "the UPower mock never took its name";
}

CUPowerMock::~CUPowerMock()
{
    if (m_pid == 0)
        return;
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
    g_spawn_close_pid(m_pid);
    EXPECT_TRUE(WaitForName(false));
}

void CUPowerMock::SetOnBattery(bool onBattery)
{
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kName, "/org/freedesktop/UPower", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", kName, "OnBattery", g_variant_new_boolean(onBattery)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply == nullptr) {
        ADD_FAILURE() << "Set OnBattery: " << error->message;
        g_error_free(error);
    } else {
        g_variant_unref(reply);
    }
    g_object_unref(bus);
}
