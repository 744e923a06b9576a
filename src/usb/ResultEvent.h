#pragma once
#include "usb/Event.h"
#include "usb/USBResult.h"

namespace Fenwix::USB {

// A notification that carries a transport result; the result starts as {34, 0}
// ("Unknown result") until the poster sets it.
class CResultEvent : public CEvent
{
public:
    CResultEvent(wxEventType type, uint8_t slot = 255, CStreamDuplex* source = nullptr,
                 const USBResult& result = USBResult{kUSBUnknownResult, 0});
    ~CResultEvent() override;

    wxEvent* Clone() const override;

    USBResult result;
};

typedef void (wxEvtHandler::*CResultEventFunction)(CResultEvent&);

}  // namespace Fenwix::USB
