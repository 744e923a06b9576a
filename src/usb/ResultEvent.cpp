/*
 * Holds the USBResult by value, so the copy that Clone makes for queued delivery does not depend
 * on the poster's result.
 */
#include "usb/ResultEvent.h"

namespace Fenwix::USB {

CResultEvent::CResultEvent(wxEventType type, uint8_t s, CStreamDuplex* src, const USBResult& r)
    : CEvent(type, s, src), result(r)
{
}

CResultEvent::~CResultEvent() = default;

wxEvent* CResultEvent::Clone() const
{
    return new CResultEvent(*this);
}

}  // namespace Fenwix::USB
