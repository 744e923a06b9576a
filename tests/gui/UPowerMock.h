#pragma once
// python3-dbusmock's UPower template on the private system bus (with-private-logind.sh), for as
// long as the object lives: the computer's power source as the tool asks it.

#include <gio/gio.h>

class CUPowerMock
{
public:
    // Starts the mock and waits until it owns org.freedesktop.UPower; a test failure otherwise.
    explicit CUPowerMock(bool onBattery);
    // Ends the mock and waits until the name is gone.
    ~CUPowerMock();
    CUPowerMock(const CUPowerMock&) = delete;
    CUPowerMock& operator=(const CUPowerMock&) = delete;

    // Changes OnBattery as UPower does when the power supply is plugged in or out.
    void SetOnBattery(bool onBattery);

private:
    GPid m_pid = 0;
};
