#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "driver/InstrumentDriver.h"

namespace Fenwix::USB {

// Identification requests on one open Identify handle of the driver. Each call blocks the
// calling thread (the GUI thread, during a scan) for the driver's control transfer, which has
// its own time-out; the identifier bounds the whole identification: once one control transfer
// has timed out (the device does not answer) or the overall limit is spent (a device so slow
// that it cannot be worked with), the remaining ones fail at once without reaching the device,
// and their fields keep their defaults. The limit only catches the slow device: a busy host
// that takes its time over many answered requests must not get a healthy device given up.
// Returns the driver's error number, or false for a request that failed or answered short.
class CDeviceIdentifier
{
public:
    // driver is not owned and must outlive the identifier; handle stays the caller's.
    // limitMs counts from construction; the last request may start just before it ends.
    CDeviceIdentifier(Driver::CInstrumentDriver& driver, Driver::DeviceHandle handle, int limitMs);

    // An I/O control request without input.
    int Control(uint32_t code, void* out, uint32_t outSize, uint32_t* bytes);
    // An IN control transfer with the given setup fields; kErrTimeout without a transfer once
    // the device has been given up on.
    int ControlIn(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length,
                  void* out, uint32_t outSize, uint32_t* bytes);
    // A vendor request answered by exactly 2 bytes, little-endian.
    bool Vendor16(uint8_t type, uint8_t request, uint16_t index, uint16_t& value);
    // The string descriptor named by an index request: its UTF-16LE characters as UTF-8, with
    // every control character escaped (Quorl::PrintableText).
    bool IndexedString(uint32_t indexCode, std::string& text);

    // A request timed out, or the limit ran out: the device does not answer (in time).
    bool GaveUp() const { return m_givenUp; }

private:
    Driver::CInstrumentDriver& m_driver;
    Driver::DeviceHandle m_handle;
    const std::chrono::steady_clock::time_point m_deadline;
    bool m_givenUp = false;
};

}  // namespace Fenwix::USB
