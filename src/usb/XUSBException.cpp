/*
 * Formats the text once, at construction, so what() only returns the stored string.
 */
#include "usb/XUSBException.h"

namespace Fenwix::USB {

XUSBException::XUSBException(const USBResult& r) : result(r), m_text(GetErrorText(r)) {}

const char* XUSBException::what() const noexcept
{
    return m_text.c_str();
}

}  // namespace Fenwix::USB
