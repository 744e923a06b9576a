#pragma once
#include <wx/event.h>

#include "usb/Event.h"
#include "usb/IOEvent.h"
#include "usb/ResultEvent.h"

// The nine notifications of the USB layer, and one of our own (EVT_USB_DEVICE_UNUSABLE: a
// device in a slot that could not be opened; the result says why). Each type is obtained
// from the framework once, during static initialisation, before any handler of this layer
// exists.
namespace Fenwix::USB {

wxDECLARE_EVENT(EVT_USB_DEVICE_ADDED, CEvent);
wxDECLARE_EVENT(EVT_USB_DEVICE_REMOVED, CEvent);
wxDECLARE_EVENT(EVT_USB_FACTORY_ERROR, CEvent);
wxDECLARE_EVENT(EVT_USB_STREAM_OPENED, CEvent);
wxDECLARE_EVENT(EVT_USB_STREAM_DISCONNECTED, CEvent);
wxDECLARE_EVENT(EVT_USB_STREAM_ERROR, CResultEvent);
wxDECLARE_EVENT(EVT_USB_BULK_DATA, CIOEvent);
wxDECLARE_EVENT(EVT_USB_INTERRUPT_DATA, CIOEvent);
wxDECLARE_EVENT(EVT_USB_WRITE_DONE, CIOEvent);
wxDECLARE_EVENT(EVT_USB_DEVICE_UNUSABLE, CResultEvent);

}  // namespace Fenwix::USB

// Static event-table entries for these types, for any id.
#define FENWIX_EVT_USB(type, func) \
    wx__DECLARE_EVT1(type, wxID_ANY, wxEVENT_HANDLER_CAST(Fenwix::USB::CEventFunction, func))
#define FENWIX_EVT_USB_RESULT(type, func) \
    wx__DECLARE_EVT1(type, wxID_ANY, wxEVENT_HANDLER_CAST(Fenwix::USB::CResultEventFunction, func))
#define FENWIX_EVT_USB_IO(type, func) \
    wx__DECLARE_EVT1(type, wxID_ANY, wxEVENT_HANDLER_CAST(Fenwix::USB::CIOEventFunction, func))
