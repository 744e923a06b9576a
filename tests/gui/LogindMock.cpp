/*
 * Asks the logind service on the system bus for its inhibitor locks with a blocking call and
 * copies each entry into a tuple of strings. Inhibitors takes one snapshot, and
 * InhibitorsOnceSettled repeats it until the count fits; a failed query records a test failure and
 * yields an empty list.
 */
#include "LogindMock.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace LogindMock {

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
        // The &s formats lend pointers into reply, so the strings are copied into result before
        // reply is released.
        while (g_variant_iter_next(iter, "(&s&s&s&suu)", &what, &who, &why, &mode, &uid, &pid))
            result.emplace_back(what, who, why, mode);
        g_variant_iter_free(iter);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return result;
}

std::vector<Inhibitor> InhibitorsOnceSettled(std::size_t expected)
{
    std::vector<Inhibitor> now = Inhibitors();
    // At most 100 pauses of 20 ms, so 2 s plus the calls; the last list is returned even if its
    // size never matched.
    for (int i = 0; i < 100 && now.size() != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        now = Inhibitors();
    }
    return now;
}

}  // namespace LogindMock
