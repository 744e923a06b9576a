#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "host/HostPortBase.h"
#include "usb/USBDeviceInfo.h"
#include "usb/EventHandlerEx.h"
#include "usb/USBEventTypes.h"
#include "usb/USBResult.h"

namespace Fenwix::USB {
class CFactory;
class CStreamDuplex;
}  // namespace Fenwix::USB

namespace Fenwix::Port {

// The host's USB port: the USB framing bound to one instrument through a stream of the
// factory. It writes the frames its protocols build, hands every received bulk transfer to
// the framing's Receive, turns transport failures into port errors (transport code + 12) and
// tells the protocols when the instrument's link opens and closes. Finding and opening the
// device is the stream's work; the port only reacts to the stream's events.
//
// Threads: GUI thread only; the stream's results arrive as events from the event loop.
class CPortUSB : public CEventHandlerEx, public CHostPortBase
{
public:
    // The port pushes itself onto factory (which must outlive it), copies filter and obtains
    // a stream, which normally starts out waiting. sink (the window) receives the port's
    // events and the factory's events the port passes on. With noWait the port never waits
    // for a device, never reports a connection at registration and refuses Reconnect.
    // Throws XUSBException only when the factory cannot build a stream.
    CPortUSB(USB::CFactory* factory, const USB::USBDeviceFilter& filter, wxEvtHandler* sink, bool noWait);
    // Every protocol still registered gets OnDisconnect; the stream's slot is closed.
    ~CPortUSB() override;

    // Lets go of the current device (marking it in use) and takes the next free matching
    // one, or waits for one. False, changing nothing, with noWait.
    bool Reconnect() override;

    void Register(Quorl::Port::CProtocolBase* protocol) override;
    // Writes the buffer's first GetPos() / 8 bytes and returns when they are written (at most
    // about 5 s). A failure reaches every protocol's OnError.
    void SendSync(Quorl::Port::CProtocolBase* protocol, Quorl::CMsgBuffer& buffer) override;
    // Starts the write and returns its id, or -1 (after every protocol's OnError) when it
    // could not start, also when no device is open. The completion goes to the protocol's
    // OnSendComplete while it is registered.
    std::int32_t Send(Quorl::Port::CProtocolBase* protocol, Quorl::CMsgBuffer& buffer) override;
    void SendRawSync(Quorl::Port::CProtocolBase* protocol, Quorl::CMsgBuffer& buffer) override;
    std::int32_t SendRaw(Quorl::Port::CProtocolBase* protocol, Quorl::CMsgBuffer& buffer) override;
    void Purge() override;
    std::uint32_t GetPortInfo() const override;
    // The driver's largest bulk frame (Driver::kMaxFrameSize).
    std::uint32_t GetMaxFrameSize() const override;
    std::string GetPortErrorText(const Quorl::Port::CPortError& error) const override;

    bool IsConnected() const override;
    const USB::CUSBDeviceInfo* GetDeviceInfo() const override;

    // The two conversions between transport results and port errors.
    static Quorl::Port::CPortError ToPortError(const USB::USBResult& result);
    static USB::USBResult ToUSBResult(const Quorl::Port::CPortError& error);

private:
    void RecreateStream();
    // Tells every protocol (OnError) and the window (EVT_PORT_ERROR) of a transport failure;
    // onOpenDevice: the failing transfer was made on an instrument the port had open.
    void ReportUSBError(const USB::USBResult& result, bool onOpenDevice);
    void PostPortEvent(wxEventType type, const std::string& text);

    void OnSkippedEvent(USB::CEvent& event);
    void OnStreamOpenedEvent(USB::CEvent& event);
    void OnStreamDisconnectedEvent(USB::CEvent& event);
    void OnStreamErrorEvent(USB::CResultEvent& event);
    void OnBulkDataEvent(USB::CIOEvent& event);
    void OnInterruptDataEvent(USB::CIOEvent& event);
    void OnWriteDoneEvent(USB::CIOEvent& event);

    static constexpr unsigned kSenderRing = 64;

    USB::CFactory* m_factory;                       // not owned; outlives the port
    std::unique_ptr<USB::CStreamDuplex> m_stream;   // owned; null until the first is built
    USB::USBDeviceFilter m_filter;
    std::uint32_t m_deviceParameter = 0;            // of the device that opened last
    const bool m_noWait;
    // The protocols that sent the last writes, named by the writes' contexts; not owned.
    std::array<Quorl::Port::CProtocolBase*, kSenderRing> m_senders{};
    unsigned m_nextSender = 0;

    wxDECLARE_EVENT_TABLE();
};

}  // namespace Fenwix::Port
