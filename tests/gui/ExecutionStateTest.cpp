// Keeping the system awake: the logind "sleep" inhibitor lock, seen from the bus side. Runs under
// with-private-logind.sh, which puts python3-dbusmock's logind template on a private bus and
// points DBUS_SYSTEM_BUS_ADDRESS at it.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/ExecutionState.h"

namespace {

using Inhibitor = std::tuple<std::string, std::string, std::string, std::string>;  // what, who, why, mode

constexpr std::uint32_t kKeepAwake = Platform::EXECUTION_CONTINUOUS | Platform::EXECUTION_SYSTEM_REQUIRED;

// The inhibitors logind (the mock) holds now.
std::vector<Inhibitor> Inhibitors()
{
    std::vector<Inhibitor> result;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (bus == nullptr) {
        ADD_FAILURE() << "no private system bus: " << error->message;
        g_error_free(error);
        return result;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
        "ListInhibitors", nullptr, G_VARIANT_TYPE("(a(ssssuu))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply == nullptr) {
        ADD_FAILURE() << "ListInhibitors: " << error->message;
        g_error_free(error);
    } else {
        GVariantIter* iter = nullptr;
        g_variant_get(reply, "(a(ssssuu))", &iter);
        const gchar *what, *who, *why, *mode;
        guint32 uid, pid;
        while (g_variant_iter_next(iter, "(&s&s&s&suu)", &what, &who, &why, &mode, &uid, &pid))
            result.emplace_back(what, who, why, mode);
        g_variant_iter_free(iter);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return result;
}

// logind drops a lock when it sees the descriptor's other end close, a moment after the close.
std::vector<Inhibitor> InhibitorsOnceSettled(std::size_t expected)
{
    std::vector<Inhibitor> now = Inhibitors();
    for (int i = 0; i < 100 && now.size() != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        now = Inhibitors();
    }
    return now;
}

}  // namespace

TEST(ExecutionState, SystemRequired_HoldsOneSleepLock_UntilContinuousAlone)
{
    ASSERT_TRUE(Platform::SetExecutionState(kKeepAwake, "Update tool", "Installing"));
    EXPECT_TRUE(Platform::IsSleepInhibited());
    EXPECT_EQ(Inhibitors(), (std::vector<Inhibitor>{{"sleep", "Update tool", "Installing", "block"}}));

    // A second request while the lock is held takes no second lock.
    EXPECT_TRUE(Platform::SetExecutionState(kKeepAwake, "Update tool", "Again"));
    EXPECT_EQ(Inhibitors().size(), 1u);

    EXPECT_FALSE(Platform::SetExecutionState(Platform::EXECUTION_CONTINUOUS, nullptr, nullptr));
    EXPECT_FALSE(Platform::IsSleepInhibited());
    EXPECT_TRUE(InhibitorsOnceSettled(0).empty());
}

TEST(ExecutionState, OtherFlags_ChangeNothing)
{
    EXPECT_FALSE(Platform::SetExecutionState(Platform::EXECUTION_SYSTEM_REQUIRED, "a", "b"));
    EXPECT_FALSE(Platform::SetExecutionState(0, "a", "b"));
    EXPECT_TRUE(Inhibitors().empty());

    ASSERT_TRUE(Platform::SetExecutionState(kKeepAwake, "a", "b"));
    EXPECT_TRUE(Platform::SetExecutionState(Platform::EXECUTION_SYSTEM_REQUIRED, nullptr, nullptr));
    EXPECT_EQ(Inhibitors().size(), 1u);
    EXPECT_FALSE(Platform::SetExecutionState(Platform::EXECUTION_CONTINUOUS, nullptr, nullptr));
    EXPECT_TRUE(InhibitorsOnceSettled(0).empty());
}

TEST(ExecutionState, WithoutASystemBus_DoesNothing)
{
    const std::string saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS") ? std::getenv("DBUS_SYSTEM_BUS_ADDRESS") : "";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket", 1);
    EXPECT_FALSE(Platform::SetExecutionState(kKeepAwake, "a", "b"));
    EXPECT_FALSE(Platform::IsSleepInhibited());
    EXPECT_FALSE(Platform::SetExecutionState(Platform::EXECUTION_CONTINUOUS, nullptr, nullptr));
    setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
}
