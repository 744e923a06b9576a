// Keeping the system awake: the logind "sleep" inhibitor lock, seen from the bus side. Runs under
// with-private-logind.sh, which puts python3-dbusmock's logind template on a private bus and
// points DBUS_SYSTEM_BUS_ADDRESS at it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "LogindMock.h"
#include "platform/ExecutionState.h"

namespace {

using LogindMock::Inhibitor;
using LogindMock::Inhibitors;
using LogindMock::InhibitorsOnceSettled;

constexpr std::uint32_t kKeepAwake = Platform::EXECUTION_CONTINUOUS | Platform::EXECUTION_SYSTEM_REQUIRED;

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
