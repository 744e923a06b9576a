#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/event.h>

#include "Frames.h"
#include "driver/IoControl.h"
#include "host/HostPortBase.h"

namespace TestSupport {

// Something the instrument side does: answer with a frame, arrive, leave, or fail.
struct PortEvent
{
    enum class Kind { Reply, Connect, Disconnect, Error };

    Kind kind = Kind::Reply;
    std::shared_ptr<const Frame> frame;                   // Reply
    std::optional<Fenwix::USB::CUSBDeviceInfo> device;    // Connect
    Quorl::Port::CPortError error;                        // Error
    bool recordKept = false;                              // Disconnect: record still given
};

PortEvent Reply(Frame frame);
PortEvent Connect(const Fenwix::USB::CUSBDeviceInfo& device);
// The device leaves. With recordKept the port still gives its record while it tells the
// protocols, as a port does whose stream has not yet let go of the device.
PortEvent Disconnect(bool recordKept = false);
PortEvent PortFailure(std::int32_t code, std::uint32_t detail = 0);

// A record of an attached instrument: product "Vell Karsto HX (test)", port kind 0, product
// id 11, the given OS version and build and largest message.
Fenwix::USB::CUSBDeviceInfo Instrument(std::uint16_t osVersion, std::uint16_t osBuild,
                                       std::uint32_t messageSize = 4096);

// One row of a conversation: the frame the host must send next, and what the instrument does
// in answer (nothing for the messages it does not answer).
struct ExchangeRow
{
    Frame expected;
    std::vector<PortEvent> then;
};

// A host port whose instrument is a script. It records every frame sent (bytes and a
// decoded description), checks each against the next row of the script (a mismatch is a test
// failure that prints both frames as hex and decoded), and performs the row's events later,
// posted through the framework's event queue like the real port's, so they happen only when
// the test runs the event loop. Events can also be posted directly (PostEvent).
//
// Port queries: IsConnected and GetDeviceInfo follow the Connect and Disconnect events;
// GetPortInfo is the last connected device's largest message, kept after it leaves;
// GetMaxFrameSize is the USB port's (the driver's largest frame) unless a test sets another.
// Like the USB port, a protocol that registers while connected gets OnConnect at once.
//
// For benchmarks, SetManualDelivery(true) keeps events in a preallocated queue until
// DeliverPending, and SetRecording(false) with a responder answers without allocating.
// GUI thread only.
class CScriptedPort : public Fenwix::Port::CHostPortBase
{
public:
    using Responder = std::function<void(const std::uint8_t* frame, std::size_t size)>;

    CScriptedPort();
    ~CScriptedPort() override;

    // Appends rows to the script.
    void Script(const std::vector<ExchangeRow>& rows);
    void Expect(Frame expected, std::vector<PortEvent> then = {});
    // True when every row was sent and its events were performed.
    bool ScriptDone() const;
    // Performs the event later, through the event queue (or the manual queue).
    void PostEvent(PortEvent event);
    // Performs the event now, synchronously.
    void Perform(const PortEvent& event);

    // Every frame sent, in order.
    const std::vector<Frame>& Sent() const { return m_sent; }
    std::vector<std::string> SentDescriptions() const;

    // Instead of the script: called with each frame sent (without recording when off).
    void SetResponder(Responder responder) { m_responder = std::move(responder); }
    void SetRecording(bool on) { m_recording = on; }
    void SetManualDelivery(bool on);
    // Performs the events queued while manual delivery is on, including those they cause.
    void DeliverPending();
    // The port has no way to reach a device: GetDeviceInfo gives the empty record.
    void SetNoStream(bool on) { m_noStream = on; }
    void SetMaxFrameSize(std::uint32_t size) { m_maxFrameSize = size; }

    bool IsConnected() const override { return m_connected; }
    const Fenwix::USB::CUSBDeviceInfo* GetDeviceInfo() const override;
    std::uint32_t GetPortInfo() const override { return m_deviceParameter; }
    std::uint32_t GetMaxFrameSize() const override { return m_maxFrameSize; }

    void Register(Quorl::Port::CProtocolBase* protocol) override;
    void SendSync(Quorl::Port::CProtocolBase* protocol, Quorl::CMsgBuffer& buffer) override;
    std::int32_t Send(Quorl::Port::CProtocolBase* protocol, Quorl::CMsgBuffer& buffer) override;
    void SendRawSync(Quorl::Port::CProtocolBase*, Quorl::CMsgBuffer&) override {}
    std::int32_t SendRaw(Quorl::Port::CProtocolBase*, Quorl::CMsgBuffer&) override { return -1; }
    void Purge() override {}
    // "Scripted port error <code> (<detail>)" for codes from 8 upwards.
    std::string GetPortErrorText(const Quorl::Port::CPortError& error) const override;

private:
    void Sent(const std::uint8_t* data, std::size_t size);

    std::vector<ExchangeRow> m_script;
    std::size_t m_nextRow = 0;
    bool m_scriptBroken = false;
    std::vector<Frame> m_sent;
    Responder m_responder;
    bool m_recording = true;
    bool m_manual = false;
    std::vector<PortEvent> m_queue;      // manual delivery: preallocated
    std::size_t m_queueHead = 0;
    std::size_t m_pendingPosts = 0;      // events posted through the event queue, not yet done
    std::optional<Fenwix::USB::CUSBDeviceInfo> m_device;
    bool m_connected = false;
    bool m_noStream = false;
    std::uint32_t m_deviceParameter = 0;
    std::uint32_t m_maxFrameSize = Driver::kMaxFrameSize;
    std::int32_t m_nextWriteId = 1;
    wxEvtHandler m_poster;               // posts the instrument's events to the event loop
};

}  // namespace TestSupport
