#pragma once
#include <string>

#include <wx/event.h>

namespace Fenwix::Port {

// What the USB port tells its target (the window): the link opened (text: the product name),
// the device left (text ""), or a transport or framing failure (text: its text). Posted and
// processed on the GUI thread; its id is -1 and its event object the posting port.
class CPortUSBEvent : public wxEvent
{
public:
    CPortUSBEvent(wxEventType type, wxObject* port, const std::string& text);
    ~CPortUSBEvent() override;

    wxEvent* Clone() const override;

    std::string text;
};

wxDECLARE_EVENT(EVT_PORT_CONNECTED, CPortUSBEvent);
wxDECLARE_EVENT(EVT_PORT_DISCONNECTED, CPortUSBEvent);
wxDECLARE_EVENT(EVT_PORT_ERROR, CPortUSBEvent);

}  // namespace Fenwix::Port
