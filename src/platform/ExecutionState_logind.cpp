#include "platform/ExecutionState.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <mutex>

#include "platform/SystemBus_gio.h"

namespace Platform {

namespace {

constexpr int kReplyTimeoutMs = 5000;

std::mutex stateLock;
int inhibitFd = -1;  // the descriptor logind returned; owned; -1 when no lock is held

// Asks logind for the lock; returns its descriptor or -1. A private connection is used and closed
// again: the lock lives in the descriptor, not in the connection.
int TakeSleepLock(const char* who, const char* why)
{
    GDBusConnection* bus = ConnectToSystemBus();
    if (bus == nullptr)
        return -1;

    int fd = -1;
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
        "Inhibit", g_variant_new("(ssss)", "sleep", who, why, "block"), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kReplyTimeoutMs, nullptr, &fds, nullptr, nullptr);
    if (reply != nullptr) {
        gint32 index = -1;
        g_variant_get(reply, "(h)", &index);
        if (fds != nullptr)
            fd = g_unix_fd_list_get(fds, index, nullptr);
        g_variant_unref(reply);
    }
    if (fds != nullptr)
        g_object_unref(fds);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return fd;
}

}  // namespace

bool SetExecutionState(std::uint32_t flags, const char* who, const char* why)
{
    std::lock_guard<std::mutex> guard(stateLock);
    if (flags == (EXECUTION_CONTINUOUS | EXECUTION_SYSTEM_REQUIRED)) {
        if (inhibitFd < 0)
            inhibitFd = TakeSleepLock(who != nullptr ? who : "", why != nullptr ? why : "");
    } else if (flags == EXECUTION_CONTINUOUS && inhibitFd >= 0) {
        close(inhibitFd);
        inhibitFd = -1;
    }
    return inhibitFd >= 0;
}

bool IsSleepInhibited()
{
    std::lock_guard<std::mutex> guard(stateLock);
    return inhibitFd >= 0;
}

}  // namespace Platform
