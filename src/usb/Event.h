#pragma once
#include <cstdint>
#include <string>

#include <wx/event.h>

namespace Fenwix::USB {

class CStreamDuplex;

// A notification of the USB layer on its way to the GUI thread: which slot it concerns,
// which stream posted it, and a text. Built on any thread; processed on the GUI thread.
// Its clone shares no storage with it.
class CEvent : public wxEvent
{
public:
    CEvent(wxEventType type, uint8_t slot = 255, CStreamDuplex* source = nullptr,
           const std::string& text = std::string());
    ~CEvent() override;

    wxEvent* Clone() const override;

    uint8_t slot;
    // Information only: the stream may be gone by the time the event is processed.
    CStreamDuplex* source;
    std::string text;
};

typedef void (wxEvtHandler::*CEventFunction)(CEvent&);

}  // namespace Fenwix::USB
