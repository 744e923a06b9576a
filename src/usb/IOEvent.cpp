#include "usb/IOEvent.h"

#include <cstring>

namespace Fenwix::USB {

CIOEvent::CIOEvent(wxEventType type, uint8_t s, CStreamDuplex* src) : CResultEvent(type, s, src) {}

CIOEvent::CIOEvent(const CIOEvent& other)
    : CResultEvent(other), context(other.context), writeId(other.writeId)
{
    SetData(other.data.get(), other.length);
}

CIOEvent::~CIOEvent() = default;

wxEvent* CIOEvent::Clone() const
{
    return new CIOEvent(*this);
}

void CIOEvent::SetData(const uint8_t* bytes, int32_t count)
{
    data.reset();
    length = count;
    if (bytes && count > 0) {
        data.reset(new uint8_t[static_cast<size_t>(count)]);
        std::memcpy(data.get(), bytes, static_cast<size_t>(count));
    }
}

}  // namespace Fenwix::USB
