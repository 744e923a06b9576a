// Whether the computer runs on battery, asked of python3-dbusmock's UPower template on the private
// system bus of with-private-logind.sh; and without UPower, or without any bus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "UPowerMock.h"
#include "platform/PowerSource.h"

namespace {

TEST(PowerSource, FollowsUPowersOnBattery)
{
    CUPowerMock upower(true);
    EXPECT_TRUE(Platform::IsOnBattery());
    upower.SetOnBattery(false);
    EXPECT_FALSE(Platform::IsOnBattery());
    upower.SetOnBattery(true);
    EXPECT_TRUE(Platform::IsOnBattery());
}

// A desktop without UPower, or a machine without a system bus, is never kept from an update.
TEST(PowerSource, WithoutUPowerOrWithoutABus_IsMainsPower)
{
    EXPECT_FALSE(Platform::IsOnBattery()) << "no UPower on the bus";

    const char* bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    ASSERT_NE(bus, nullptr) << "runs under with-private-logind.sh";
    const std::string saved = bus;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket", 1);
    EXPECT_FALSE(Platform::IsOnBattery());
    setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
}

}  // namespace
