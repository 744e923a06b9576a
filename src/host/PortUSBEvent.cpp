/*
 * Defines the port's three event types and the event that carries their text.
 */
#include "host/PortUSBEvent.h"

namespace Fenwix::Port {

wxDEFINE_EVENT(EVT_PORT_CONNECTED, CPortUSBEvent);
wxDEFINE_EVENT(EVT_PORT_DISCONNECTED, CPortUSBEvent);
wxDEFINE_EVENT(EVT_PORT_ERROR, CPortUSBEvent);

CPortUSBEvent::CPortUSBEvent(wxEventType type, wxObject* port, const std::string& t)
    : wxEvent(-1, type), text(t)
{
    SetEventObject(port);
}

CPortUSBEvent::~CPortUSBEvent() = default;

wxEvent* CPortUSBEvent::Clone() const
{
    // The copy has its own text, so a queued event doesn't depend on the original.
    return new CPortUSBEvent(*this);
}

}  // namespace Fenwix::Port
