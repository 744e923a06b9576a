#include "usb/StreamDuplex.h"

#include "platform/Error.h"

#include "usb/Factory.h"
#include "usb/USBMan.h"
#include "usb/XUSBException.h"

namespace Fenwix::USB {

wxBEGIN_EVENT_TABLE(CStreamDuplex, CEventHandlerEx)
    FENWIX_EVT_USB(EVT_USB_DEVICE_ADDED, CStreamDuplex::OnDeviceAddedEvent)
wxEND_EVENT_TABLE()

CStreamDuplex::CStreamDuplex(CFactory* factory, uint8_t slot, wxEvtHandler* sink, int id)
    : CEventHandlerEx(id),
      m_factory(factory),
      m_slot(slot),
      m_manager(factory->GetManager()),
      m_filter(CUSBDeviceInfo::kUnknown, 0)
{
    SetTarget(sink);
    try {
        OpenSlot();
        if (const CUSBDeviceInfo* info = m_manager->GetDeviceInfo(slot)) {
            m_filter = USBDeviceFilter(info->GetProductId(), info->GetPortKind());
            KeepToDevice(*info);
        }
        CEvent opened(EVT_USB_STREAM_OPENED, slot, this);
        PostEvent(opened);
    } catch (const XUSBException& e) {
        PostResult(e.result);
    }
    m_factory->PushHandler(this);
}

CStreamDuplex::CStreamDuplex(CFactory* factory, const USBDeviceFilter& filter, wxEvtHandler* sink, int id)
    : CEventHandlerEx(id),
      m_factory(factory),
      m_slot(kNoSlot),
      m_manager(factory->GetManager()),
      m_filter(filter)
{
    SetTarget(sink);
    m_factory->PushHandler(this);
}

CStreamDuplex::~CStreamDuplex()
{
    m_factory->RemoveHandler(this);
    const uint8_t slot = m_slot;
    if (slot == kNoSlot || !m_manager->IsSlotUsed(slot) || !m_manager->IsOpenedBy(slot, this))
        return;
    try {
        m_manager->ClosePort(slot);
    } catch (const XUSBException& e) {
        // The manager has cleared the slot; the port, which outlives a replaced stream,
        // learns of the failure like of any other.
        PostResult(e.result);
    }
}

bool CStreamDuplex::IsOpen() const
{
    const uint8_t slot = m_slot;
    return slot != kNoSlot && m_manager->IsPortOpen(slot);
}

const CUSBDeviceInfo* CStreamDuplex::GetDeviceInfo() const
{
    const uint8_t slot = m_slot;
    return slot == kNoSlot ? nullptr : m_manager->GetDeviceInfo(slot);
}

void CStreamDuplex::RefuseWithoutDevice() const
{
    if (m_slot == kNoSlot)
        throw XUSBException(USBResult{kUSBWriteFailed, Platform::kErrDeviceGone});
}

int CStreamDuplex::WriteSync(const uint8_t* data, int length)
{
    RefuseWithoutDevice();
    return m_manager->WriteSync(m_slot, data, length);
}

int CStreamDuplex::WriteAsync(const uint8_t* data, int length, int context)
{
    RefuseWithoutDevice();
    return m_manager->WriteAsync(m_slot, data, length, context);
}

void CStreamDuplex::OpenSlot()
{
    m_manager->OpenPort(m_slot, this, true);
}

void CStreamDuplex::OnDeviceAddedEvent(CEvent& event)
{
    const CUSBDeviceInfo* info = m_manager->GetDeviceInfo(event.slot);
    if (!info)
        return;  // the device left again before the event was processed
    if (m_slot != kNoSlot || !info->Matches(m_filter)) {
        event.Skip();
        return;
    }
    m_slot = event.slot;
    KeepToDevice(*info);
    try {
        OpenSlot();
        CEvent opened(EVT_USB_STREAM_OPENED, m_slot, this);
        PostEvent(opened);
    } catch (const XUSBException& e) {
        m_slot = kNoSlot;
        PostResult(e.result);
    }
}

void CStreamDuplex::KeepToDevice(const CUSBDeviceInfo& info)
{
    // Once it has an instrument, the stream takes no other one in its place while that one
    // restarts: an update goes on with the instrument it began with, or waits for it. A serial
    // number alone does not name an instrument (it may be empty, or two may share one); the
    // port it sits on, with the serial number it reports there, does. Whoever wants another
    // instrument makes a new stream.
    m_filter.serialNumber = info.GetSerialNumber();
    m_filter.portChain = info.GetPortChain();
}

void CStreamDuplex::PostResult(const USBResult& result)
{
    CResultEvent error(EVT_USB_STREAM_ERROR, m_slot, this, result);
    PostEvent(error);
}

void CStreamDuplex::PostIO(wxEventType type, const USBResult& result, const uint8_t* data, int length,
                           int context, int writeId)
{
    CIOEvent event(type, m_slot, this);
    event.result = result;
    event.SetData(data, length);
    event.context = context;
    event.writeId = writeId;
    PostEvent(event);
}

void CStreamDuplex::OnInterruptData(const USBResult& result, const uint8_t* data, int length)
{
    PostIO(EVT_USB_INTERRUPT_DATA, result, data, length, 0, -1);
}

void CStreamDuplex::OnBulkData(const USBResult& result, const uint8_t* data, int length)
{
    PostIO(EVT_USB_BULK_DATA, result, data, length, 0, -1);
}

void CStreamDuplex::OnWriteDone(const USBResult& result, int bytesWritten, int context, int writeId)
{
    PostIO(EVT_USB_WRITE_DONE, result, nullptr, bytesWritten, context, writeId);
}

void CStreamDuplex::OnStreamError(const USBResult& result)
{
    PostResult(result);
}

void CStreamDuplex::OnDisconnected()
{
    CEvent disconnected(EVT_USB_STREAM_DISCONNECTED, m_slot, this);
    PostEvent(disconnected);
    m_slot = kNoSlot;
}

}  // namespace Fenwix::USB
