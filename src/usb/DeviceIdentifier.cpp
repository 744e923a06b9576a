/*
 * Reads identification data from one open device through the driver's I/O control. Vendor16 and
 * IndexedString send their transfers through ControlIn, which keeps the shared deadline and the
 * given-up flag, so one timed-out transfer also ends the later ones. Control passes straight to
 * the driver and looks at neither.
 */
#include "usb/DeviceIdentifier.h"

#include "core/DeviceText.h"
#include "driver/IoControl.h"
#include "platform/Error.h"

namespace Fenwix::USB {

CDeviceIdentifier::CDeviceIdentifier(Driver::CInstrumentDriver& driver, Driver::DeviceHandle handle,
                                     int limitMs)
    : m_driver(driver),
      m_handle(handle),
      m_deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs))
{
}

int CDeviceIdentifier::Control(uint32_t code, void* out, uint32_t outSize, uint32_t* bytes)
{
    return m_driver.IoControl(m_handle, code, nullptr, 0, out, outSize, bytes);
}

int CDeviceIdentifier::ControlIn(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length,
                                 void* out, uint32_t outSize, uint32_t* bytes)
{
    if (bytes)
        *bytes = 0;
    // A device that let one request time out would most likely let every one do so, each
    // blocking the window for the driver's full control time-out.
    if (m_givenUp || std::chrono::steady_clock::now() >= m_deadline) {
        m_givenUp = true;
        return Platform::kErrTimeout;
    }
    const auto setup = Driver::SetupPacket(type, request, value, index, length);
    const int error = m_driver.IoControl(m_handle, Driver::IOCTL_GENUSB_CONTROL_IN, setup.data(),
                                         static_cast<uint32_t>(setup.size()), out, outSize, bytes);
    // Plain assignment cannot clear an earlier give-up, because this point is reached only while
    // the flag is false.
    m_givenUp = error == Platform::kErrTimeout;
    return error;
}

bool CDeviceIdentifier::Vendor16(uint8_t type, uint8_t request, uint16_t index, uint16_t& value)
{
    uint8_t out[2] = {};
    uint32_t bytes = 0;
    if (ControlIn(type, request, 0, index, 2, out, 2, &bytes) != Platform::kErrSuccess || bytes != 2)
        return false;
    // Low byte first: 0x34 followed by 0x12 gives 0x1234.
    value = static_cast<uint16_t>(out[0] | (out[1] << 8));
    return true;
}

bool CDeviceIdentifier::IndexedString(uint32_t indexCode, std::string& text)
{
    uint8_t index = 0;
    uint32_t bytes = 0;
    if (Control(indexCode, &index, 1, &bytes) != Platform::kErrSuccess || bytes < 1)
        return false;
    // A standard descriptor request carries the type (3, string) in the high byte and the index in
    // the low one, so index 2 gives 0x0302.
    const uint16_t value = static_cast<uint16_t>(0x0300 | index);
    uint8_t head[2] = {};
    // The first byte of a descriptor is its total length, which the second request then asks for.
    // One byte is therefore enough here.
    if (ControlIn(0x80, 6, value, 0x0409, 2, head, 2, &bytes) != Platform::kErrSuccess || bytes == 0)
        return false;
    uint8_t out[255] = {};
    if (ControlIn(0x80, 6, value, 0x0409, head[0], out, sizeof out, &bytes) != Platform::kErrSuccess ||
        bytes == 0)
        return false;
    // Skips the two header bytes: 18 received bytes leave 16, or 8 UTF-16 units. A reply of two
    // bytes or fewer gives an empty text and still counts as success.
    text = Quorl::PrintableTextFromUtf16Le(out + 2, bytes > 2 ? bytes - 2 : 0);
    return true;
}

}  // namespace Fenwix::USB
