#include "platform/PowerSource.h"

#include <windows.h>

namespace Platform {

bool IsOnBattery()
{
    // ACLineStatus: 0 offline (on battery), 1 online, 255 unknown.
    SYSTEM_POWER_STATUS status{};
    return GetSystemPowerStatus(&status) != 0 && status.ACLineStatus == 0;
}

}  // namespace Platform
