/*
 * Plays the instrument's side of a conversation. A frame sent by a protocol goes through Send or
 * SendSync into Sent, which either hands it to the responder or records it, compares it with the
 * next script row and posts that row's events. Posted events wait in the event loop, or in the
 * manual queue until DeliverPending, and then reach Perform, which updates the connection state
 * and notifies the protocols. Their reactions may send again, and so a whole transfer runs on from
 * its first frame.
 */
#include "ScriptedPort.h"

#include <gtest/gtest.h>

#include "core/ProtocolBase.h"

namespace TestSupport {

using Fenwix::USB::CUSBDeviceInfo;

PortEvent Reply(Frame frame)
{
    PortEvent event;
    event.kind = PortEvent::Kind::Reply;
    // Shared, so the copies of an event in the script, in the queue and in a posted call refer to
    // one set of bytes.
    event.frame = std::make_shared<const Frame>(std::move(frame));
    return event;
}

PortEvent Connect(const CUSBDeviceInfo& device)
{
    PortEvent event;
    event.kind = PortEvent::Kind::Connect;
    event.device = device;
    return event;
}

PortEvent Disconnect(bool recordKept)
{
    PortEvent event;
    event.kind = PortEvent::Kind::Disconnect;
    event.recordKept = recordKept;
    return event;
}

PortEvent PortFailure(std::int32_t code, std::uint32_t detail)
{
    PortEvent event;
    event.kind = PortEvent::Kind::Error;
    event.error.code = code;
    event.error.detail = detail;
    return event;
}

CUSBDeviceInfo Instrument(std::uint16_t osVersion, std::uint16_t osBuild, std::uint32_t messageSize)
{
    CUSBDeviceInfo info(0);
    info.SetProduct("Vell Karsto HX (test)");
    info.SetPortKind(0);
    info.SetProductId(11);
    info.SetOsVersion(osVersion);
    info.SetOsBuild(osBuild);
    info.SetDeviceParameter(messageSize);
    return info;
}

CScriptedPort::CScriptedPort() = default;

CScriptedPort::~CScriptedPort()
{
    // Posted events that never ran must not run on a destroyed port.
    m_poster.DeletePendingEvents();
}

void CScriptedPort::Script(const std::vector<ExchangeRow>& rows)
{
    m_script.insert(m_script.end(), rows.begin(), rows.end());
}

void CScriptedPort::Expect(Frame expected, std::vector<PortEvent> then)
{
    m_script.push_back({std::move(expected), std::move(then)});
}

bool CScriptedPort::ScriptDone() const
{
    // A row counts as sent once its frame has matched, before its events have run, so posted and
    // queued events are checked too.
    return !m_scriptBroken && m_nextRow == m_script.size() && m_pendingPosts == 0 &&
           m_queueHead == m_queue.size();
}

std::vector<std::string> CScriptedPort::SentDescriptions() const
{
    std::vector<std::string> descriptions;
    for (const Frame& frame : m_sent)
        descriptions.push_back(Describe(frame));
    return descriptions;
}

void CScriptedPort::SetManualDelivery(bool on)
{
    m_manual = on;
    m_queue.reserve(64);
}

void CScriptedPort::PostEvent(PortEvent event)
{
    if (m_manual)
    {
        m_queue.push_back(std::move(event));
        return;
    }
    ++m_pendingPosts;
    m_poster.CallAfter([this, event = std::move(event)] {
        --m_pendingPosts;
        Perform(event);
    });
}

void CScriptedPort::DeliverPending()
{
    while (m_queueHead < m_queue.size())
    {
        // Taken out first: performing queues the answers it causes into the same storage,
        // which is emptied whenever it has been drained, so it never grows in a lockstep run.
        const PortEvent event = std::move(m_queue[m_queueHead++]);
        if (m_queueHead == m_queue.size())
        {
            m_queue.clear();
            m_queueHead = 0;
        }
        Perform(event);
    }
}

void CScriptedPort::Perform(const PortEvent& event)
{
    switch (event.kind)
    {
    case PortEvent::Kind::Reply:
    {
        Quorl::CMsgBuffer buffer(event.frame->data(), static_cast<std::uint32_t>(event.frame->size() * 8));
        const std::int32_t error = Receive(buffer);
        if (error != 0)
            NotifyError({error, 0});
        break;
    }
    case PortEvent::Kind::Connect:
        // Record, flag and message size are set first, so a protocol that queries the port while
        // it is being notified sees the new device.
        m_device = event.device;
        m_connected = true;
        m_deviceParameter = m_device->GetDeviceParameter();
        NotifyConnect();
        break;
    case PortEvent::Kind::Disconnect:
        m_connected = false;
        // Without recordKept the record is gone before the protocols are told; with it, they can
        // still read it and it goes afterwards. IsConnected is false in both cases.
        if (!event.recordKept)
            m_device.reset();
        NotifyDisconnect();
        m_device.reset();
        break;
    case PortEvent::Kind::Error:
        NotifyError(event.error);
        break;
    }
}

const CUSBDeviceInfo* CScriptedPort::GetDeviceInfo() const
{
    // This wins over a connected device.
    if (m_noStream)
        return &CUSBDeviceInfo::Empty();
    return m_device ? &*m_device : nullptr;
}

void CScriptedPort::Register(Quorl::Port::CProtocolBase* protocol)
{
    CHostPortBase::Register(protocol);
    if (m_connected)
        protocol->OnConnect();
}

void CScriptedPort::SendSync(Quorl::Port::CProtocolBase*, Quorl::CMsgBuffer& buffer)
{
    // The position counts bits, so it is divided by 8 to get bytes.
    Sent(buffer.GetData(), buffer.GetPos() / 8);
}

std::int32_t CScriptedPort::Send(Quorl::Port::CProtocolBase*, Quorl::CMsgBuffer& buffer)
{
    Sent(buffer.GetData(), buffer.GetPos() / 8);
    return m_nextWriteId++;
}

void CScriptedPort::Sent(const std::uint8_t* data, std::size_t size)
{
    // A responder replaces the script: no row is compared or used up.
    if (m_responder)
    {
        if (m_recording)
            m_sent.emplace_back(data, data + size);
        m_responder(data, size);
        return;
    }
    Frame frame(data, data + size);
    m_sent.push_back(frame);
    // After the first mismatch, frames are still recorded but neither compared nor answered, so
    // one wrong frame gives one failure.
    if (m_scriptBroken)
        return;
    if (m_nextRow >= m_script.size())
    {
        m_scriptBroken = true;
        ADD_FAILURE() << "frame sent after the end of the script:\n  sent:     " << Describe(frame)
                      << "\n            " << Hex(frame);
        return;
    }
    // The index moves on before the comparison, hence the "- 1" in the message below; rows are
    // numbered from 0.
    const ExchangeRow& row = m_script[m_nextRow++];
    if (frame != row.expected)
    {
        m_scriptBroken = true;
        ADD_FAILURE() << "row " << m_nextRow - 1 << " of the script:\n  expected: "
                      << Describe(row.expected) << "\n            " << Hex(row.expected)
                      << "\n  sent:     " << Describe(frame) << "\n            " << Hex(frame);
        return;
    }
    for (const PortEvent& event : row.then)
        PostEvent(event);
}

std::string CScriptedPort::GetPortErrorText(const Quorl::Port::CPortError& error) const
{
    return "Scripted port error " + std::to_string(error.code) + " (" + std::to_string(error.detail) + ")";
}

}  // namespace TestSupport
