/*
 * Moves frames between the registered protocols and one USB stream. Outgoing frames go directly to
 * the stream's write calls, while received data, completions, failures and link changes come back
 * as events through the table below. Received data goes on to Receive, and transport failures meet
 * in ReportUSBError, which decides whether anyone is told. RecreateStream replaces the stream, but
 * the message size of the last opened device survives that, and so does the ring that leads a
 * finished write back to its sender.
 */
#include "host/PortUSB.h"

#include <wx/log.h>

#include "core/ProtocolBase.h"
#include "driver/IoControl.h"
#include "host/PortUSBEvent.h"
#include "platform/Error.h"
#include "protocol/MessageNames.h"
#include "usb/Factory.h"
#include "usb/StreamDuplex.h"
#include "usb/USBMan.h"
#include "usb/XUSBException.h"

namespace Fenwix::Port {

using Quorl::CMsgBuffer;
using Quorl::Port::CPortError;
using Quorl::Port::CProtocolBase;
using namespace Fenwix::USB;

namespace {

// One line per frame in the verbose log: the message's name and length, never its bytes.
void LogFrame(const char* direction, const std::uint8_t* frame, std::uint32_t length)
{
    // Tested first so that no frame name is built for each transfer while verbose logging is off.
    if (wxLog::GetVerbose())
        wxLogVerbose("%s %s, %u bytes", direction, Quorl::Protocol::FrameName(frame, length), length);
}

}  // namespace

wxBEGIN_EVENT_TABLE(CPortUSB, CEventHandlerEx)
    FENWIX_EVT_USB(EVT_USB_DEVICE_ADDED, CPortUSB::OnSkippedEvent)
    FENWIX_EVT_USB(EVT_USB_DEVICE_REMOVED, CPortUSB::OnSkippedEvent)
    FENWIX_EVT_USB(EVT_USB_FACTORY_ERROR, CPortUSB::OnSkippedEvent)
    FENWIX_EVT_USB(EVT_USB_STREAM_OPENED, CPortUSB::OnStreamOpenedEvent)
    FENWIX_EVT_USB(EVT_USB_STREAM_DISCONNECTED, CPortUSB::OnStreamDisconnectedEvent)
    FENWIX_EVT_USB_RESULT(EVT_USB_STREAM_ERROR, CPortUSB::OnStreamErrorEvent)
    FENWIX_EVT_USB_IO(EVT_USB_BULK_DATA, CPortUSB::OnBulkDataEvent)
    FENWIX_EVT_USB_IO(EVT_USB_INTERRUPT_DATA, CPortUSB::OnInterruptDataEvent)
    FENWIX_EVT_USB_IO(EVT_USB_WRITE_DONE, CPortUSB::OnWriteDoneEvent)
wxEND_EVENT_TABLE()

CPortUSB::CPortUSB(CFactory* factory, const USBDeviceFilter& filter, wxEvtHandler* sink, bool noWait)
    : CEventHandlerEx(-1), m_factory(factory), m_filter(filter), m_noWait(noWait)
{
    SetTarget(sink);
    m_factory->PushHandler(this);
    RecreateStream();
    // The stream may have found its device already, before any opened event is handled; taking the
    // size now keeps GetPortInfo from answering 0 until then.
    if (m_stream && m_stream->IsOpen())
        if (const CUSBDeviceInfo* info = m_stream->GetDeviceInfo())
            m_deviceParameter = info->GetDeviceParameter();
}

CPortUSB::~CPortUSB()
{
    // The protocols are told first, while the port is still whole. The stream goes explicitly at
    // the end, before any other member or base, because it was given this port as its event
    // handler.
    NotifyDisconnect();
    m_factory->RemoveHandler(this);
    m_stream.reset();
}

void CPortUSB::RecreateStream()
{
    // Assignment alone would build the new stream while the old one still held its slot. If
    // CreateStream throws, m_stream stays null, which is why the other methods test it.
    m_stream.reset();
    m_stream = m_factory->CreateStream(m_filter, this, -1, m_noWait);
}

bool CPortUSB::Reconnect()
{
    if (m_noWait)
        return false;
    // The slot must be read before RecreateStream destroys the stream that knows it. The mark
    // makes the search take another device.
    if (m_stream)
        m_factory->SetDeviceInUse(m_stream->GetSlot());
    RecreateStream();
    // If the new stream is still waiting, the previous device's size stays in place until the
    // opened event replaces it.
    if (m_stream && m_stream->IsOpen())
        if (const CUSBDeviceInfo* info = m_stream->GetDeviceInfo())
            m_deviceParameter = info->GetDeviceParameter();
    // True means that the change was made, not that an instrument is connected: the new stream may
    // be waiting.
    return true;
}

bool CPortUSB::IsConnected() const
{
    return m_stream && m_stream->IsOpen();
}

const CUSBDeviceInfo* CPortUSB::GetDeviceInfo() const
{
    return m_stream ? m_stream->GetDeviceInfo() : &CUSBDeviceInfo::Empty();
}

void CPortUSB::Register(CProtocolBase* protocol)
{
    CHostPortBase::Register(protocol);
    // A protocol that registers after the link opened has missed NotifyConnect, so it is told
    // here.
    if (m_stream && m_stream->IsOpen() && !m_noWait)
        protocol->OnConnect();
}

void CPortUSB::SendSync(CProtocolBase*, CMsgBuffer& buffer)
{
    try {
        // A missing stream takes the same path as a failed write. IsConnected() is then false, so
        // ReportUSBError does not hold the error back.
        if (!m_stream)
            throw XUSBException(USBResult{kUSBWriteFailed, 0});
        LogFrame("sent", buffer.GetData(), buffer.GetPos() / 8);
        // GetPos counts bits: a position of 128 writes 16 bytes, and a last incomplete byte would
        // be left out.
        m_stream->WriteSync(buffer.GetData(), static_cast<int>(buffer.GetPos() / 8));
    } catch (const XUSBException& e) {
        ReportUSBError(e.result, IsConnected());
    }
}

std::int32_t CPortUSB::Send(CProtocolBase* protocol, CMsgBuffer& buffer)
{
    try {
        if (!m_stream)
            throw XUSBException(USBResult{kUSBWriteFailed, 0});
        // The write's context (32 bits) names the sender's entry in the ring, counted from 1
        // since a pointer does not fit and a synchronous write completes with context 0; a
        // stream has one write outstanding at a time, so the ring never overtakes a write
        // whose completion is still to come.
        m_senders[m_nextSender] = protocol;
        // Entry 0 travels as context 1 and entry 63 as context 64, after which the ring starts
        // again at entry 0. OnWriteDoneEvent subtracts the 1 again.
        const int context = static_cast<int>(m_nextSender) + 1;
        m_nextSender = (m_nextSender + 1) % kSenderRing;
        LogFrame("sent", buffer.GetData(), buffer.GetPos() / 8);
        return m_stream->WriteAsync(buffer.GetData(), static_cast<int>(buffer.GetPos() / 8), context);
    } catch (const XUSBException& e) {
        ReportUSBError(e.result, IsConnected());
        return -1;
    }
}

void CPortUSB::SendRawSync(CProtocolBase*, CMsgBuffer&) {}

std::int32_t CPortUSB::SendRaw(CProtocolBase*, CMsgBuffer&)
{
    return -1;
}

void CPortUSB::Purge() {}

std::uint32_t CPortUSB::GetPortInfo() const
{
    return m_deviceParameter;
}

std::uint32_t CPortUSB::GetMaxFrameSize() const
{
    return Driver::kMaxFrameSize;
}

std::string CPortUSB::GetPortErrorText(const CPortError& error) const
{
    return USB::GetErrorText(ToUSBResult(error));
}

// Codes 1 to 24 and 26 to 32 move up by 12, so 1 becomes 13 and 32 becomes 44. Code 25 shares 36
// with code 24, and whatever is left, negative codes included, becomes 45.
CPortError CPortUSB::ToPortError(const USBResult& result)
{
    CPortError error;
    error.detail = static_cast<std::uint32_t>(result.systemError);
    const int code = result.code;
    if (code == 0)
        error.code = 0;
    else if ((code >= 1 && code <= 24) || (code >= 26 && code <= 32))
        error.code = code + 12;
    else if (code == 25)
        error.code = 36;
    else
        error.code = 45;
    return error;
}

// Takes the 12 off again, so 44 gives 32. The way back is not exact: 25 went out as 36 and returns
// as 24, and 45 returns as kUSBUnknownResult.
USBResult CPortUSB::ToUSBResult(const CPortError& error)
{
    USBResult result;
    result.systemError = static_cast<int>(error.detail);
    const int code = error.code;
    if (code == 0)
        result.code = 0;
    else if ((code >= 13 && code <= 35) || (code >= 38 && code <= 44))
        result.code = code - 12;
    else if (code == 36 || code == 37)
        result.code = 24;
    else
        result.code = kUSBUnknownResult;
    return result;
}

void CPortUSB::ReportUSBError(const USBResult& result, bool onOpenDevice)
{
    const CPortError error = ToPortError(result);
    const std::string text = USB::GetErrorText(result);
    // Logged before the test below, so the log also keeps the failures that neither protocols nor
    // window hear of.
    wxLogWarning("Port error %d (%s), system error %u", error.code, text, error.detail);
    // A transfer on an open instrument that failed because the instrument left the USB says no
    // more than its leaving, which the stream reports (the manager's scan closes the slot):
    // told as a failure of the link, the cause would be named by whichever came first.
    if (onOpenDevice && result.systemError == Platform::kErrDeviceGone)
        return;
    NotifyError(error);
    PostPortEvent(EVT_PORT_ERROR, text);
}

void CPortUSB::PostPortEvent(wxEventType type, const std::string& text)
{
    CPortUSBEvent event(type, static_cast<wxEvtHandler*>(this), text);
    PostEvent(event);
}

void CPortUSB::OnSkippedEvent(CEvent& event)
{
    event.Skip();
}

void CPortUSB::OnStreamOpenedEvent(CEvent&)
{
    const CUSBDeviceInfo* info = m_stream ? m_stream->GetDeviceInfo() : nullptr;
    // The event is handled some time after the opening; if the stream has no device record by now,
    // no connection is announced.
    if (!info)
        return;
    // Stored before NotifyConnect, so a protocol that asks GetPortInfo from its OnConnect gets
    // this device's size.
    m_deviceParameter = info->GetDeviceParameter();
    const CUSBMan* manager = m_factory->GetManager();
    // The device's strings are UTF-8 made printable; passed as they are, a non-ASCII one would
    // go through the C locale and be logged as "(null)".
    wxLogMessage("Connected: %s, vendor id 0x%04X, product id %d, serial number \"%s\", path %s, firmware mode %u, "
                 "OS version %u, build %u, message size %u bytes",
                 wxString::FromUTF8(info->GetProduct()), info->GetVendorId(), info->GetProductId(),
                 wxString::FromUTF8(info->GetSerialNumber()),
                 manager ? manager->GetDevicePath(info->GetSlotIndex()) : std::string(), info->GetFirmwareMode(),
                 info->GetOsVersion(), info->GetOsBuild(), info->GetDeviceParameter());
    NotifyConnect();
    PostPortEvent(EVT_PORT_CONNECTED, info->GetProduct());
}

void CPortUSB::OnStreamDisconnectedEvent(CEvent&)
{
    wxLogMessage("Disconnected: the instrument left the USB");
    NotifyDisconnect();
    PostPortEvent(EVT_PORT_DISCONNECTED, "");
}

void CPortUSB::OnStreamErrorEvent(CResultEvent& event)
{
    // The event's own slot tells whether the transfer had an instrument; IsConnected() would
    // describe the stream as it is now, not when the transfer failed.
    ReportUSBError(event.result, event.slot != CStreamDuplex::kNoSlot);
}

void CPortUSB::OnBulkDataEvent(CIOEvent& event)
{
    if (event.result.code != kUSBSuccess) {
        ReportUSBError(event.result, event.slot != CStreamDuplex::kNoSlot);
        return;
    }
    const auto* frame = static_cast<const std::uint8_t*>(event.GetData());
    LogFrame("received", frame, static_cast<std::uint32_t>(event.length));
    // The buffer is measured in bits: a transfer of 64 bytes gives 512.
    CMsgBuffer buffer(frame, static_cast<std::uint32_t>(event.length) * 8);
    const std::int32_t error = Receive(buffer);
    if (error == 0)
        return;
    // Receive's error is already a port error code, so it skips ToPortError, and there is no
    // system error to go with it.
    const CPortError portError{error, 0};
    wxLogWarning("Port error %d (%s)", error, GetErrorText(portError));
    NotifyError(portError);
    PostPortEvent(EVT_PORT_ERROR, GetErrorText(portError));
}

void CPortUSB::OnInterruptDataEvent(CIOEvent& event)
{
    // Interrupt data itself is not used; only a failed transfer matters here.
    if (event.result.code != kUSBSuccess)
        ReportUSBError(event.result, event.slot != CStreamDuplex::kNoSlot);
}

void CPortUSB::OnWriteDoneEvent(CIOEvent& event)
{
    if (event.result.code != kUSBSuccess) {
        // A failed write is reported to all protocols as an error, and its sender gets no
        // OnSendComplete.
        ReportUSBError(event.result, event.slot != CStreamDuplex::kNoSlot);
        return;
    }
    if (event.context < 1 || event.context > static_cast<int>(kSenderRing))
        return;  // a synchronous write, or no write of this port
    CProtocolBase* protocol = m_senders[static_cast<std::size_t>(event.context - 1)];
    // The sender may have unregistered, or been destroyed, since it wrote. The ring does not own
    // it, so IsRegistered must come before the pointer is used.
    if (protocol && IsRegistered(protocol))
        protocol->OnSendComplete(event.writeId);
}

}  // namespace Fenwix::Port
