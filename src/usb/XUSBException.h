#pragma once
#include <exception>
#include <string>

#include "usb/USBResult.h"

namespace Fenwix::USB {

// A transport failure of a call made on the GUI thread (OpenPort, ClosePort, WriteSync,
// WriteAsync). Copied by value; what() is the result's text.
class XUSBException : public std::exception
{
public:
    explicit XUSBException(const USBResult& result);

    const char* what() const noexcept override;

    USBResult result;

private:
    std::string m_text;
};

}  // namespace Fenwix::USB
