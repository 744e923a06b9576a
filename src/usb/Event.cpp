/*
 * Gives the USB notification its construction and the copy that wxWidgets needs to queue it.
 */
#include "usb/Event.h"

namespace Fenwix::USB {

CEvent::CEvent(wxEventType type, uint8_t s, CStreamDuplex* src, const std::string& t)
    : wxEvent(wxID_ANY, type), slot(s), source(src), text(t)
{
}

CEvent::~CEvent() = default;

wxEvent* CEvent::Clone() const
{
    return new CEvent(*this);
}

}  // namespace Fenwix::USB
