/*
 * Builds transfer events, whose payload is set after construction through SetData.
 */
#include "usb/IOEvent.h"

namespace Fenwix::USB {

CIOEvent::CIOEvent(wxEventType type, uint8_t s, CStreamDuplex* src) : CResultEvent(type, s, src) {}

CIOEvent::CIOEvent(const CIOEvent& other) = default;

CIOEvent::~CIOEvent() = default;

wxEvent* CIOEvent::Clone() const
{
    return new CIOEvent(*this);
}

void CIOEvent::SetData(const uint8_t* bytes, int32_t count)
{
    // Kept even without bytes: a write completion passes null and its byte count, so length 64 can
    // stand beside empty data.
    length = count;
    data = count > 0 ? CSharedBytes(bytes, static_cast<size_t>(count)) : CSharedBytes();
}

}  // namespace Fenwix::USB
