/*
 * Runs request and answer exchanges over one port, gated by m_state. A request that expects an
 * answer leaves only from Ready, moves the state to that answer and arms the countdown. The
 * matching handler stops the countdown and reports through m_finish; a timeout moves to Failed,
 * which no method leaves. An accepted info answer fills m_infoEntries and m_infoCount, so SetText
 * and SetProgress return kNotOffered until QueryInfo has succeeded.
 */
#include "host/UIProtocol.h"

#include <algorithm>

namespace Fenwix::Protocol::UI {

namespace Msg = Quorl::Protocol::UI;

CUIProtocol::CUIProtocol(Port::CHostPortBase* port, IUIFinish* finish)
    : CUIBase(port),
      m_sendBuffer(new std::uint8_t[kSendBufferSize]),
      m_finish(finish),
      m_port(port)
{
    m_port->Register(this);
}

CUIProtocol::~CUIProtocol()
{
    m_port->Unregister(this);
}

template <class Request>
std::int32_t CUIProtocol::SendRequest(State awaiting)
{
    if (m_state != State::Ready)
        return kNotReady;
    // The buffer is sized in bits: 4096 bytes become 32768.
    Quorl::CMsgBuffer buffer(m_sendBuffer.get(), m_sendBufferSize * 8);
    Request request(this);
    request.Write(buffer);
    // Set before Send, so that a port error reported during the send finds an answer awaited and
    // OnError marks the client Failed.
    m_state = awaiting;
    Send(buffer);
    StartTimeout(Port::kReplyTimeoutMs);
    return kSent;
}

std::int32_t CUIProtocol::QueryInfo()
{
    return SendRequest<Msg::CQryInfo>(State::AwaitInfo);
}

std::int32_t CUIProtocol::Begin()
{
    return SendRequest<Msg::CReqBegin>(State::AwaitBegin);
}

std::int32_t CUIProtocol::End()
{
    return SendRequest<Msg::CReqEnd>(State::AwaitEnd);
}

std::int32_t CUIProtocol::SetText(const wxString& text)
{
    if (m_state != State::Ready)
        return kNotReady;
    if (m_infoCount < 2)
        return kNotOffered;
    Quorl::CMsgBuffer buffer(m_sendBuffer.get(), m_sendBufferSize * 8);
    Msg::CReqText message(this);
    message.item = 0;
    // The display takes 8-bit characters; SetText keeps the first 33 of them.
    const wxCharBuffer bytes = text.To8BitData();
    message.SetText(bytes.data());
    message.Write(buffer);
    Send(buffer);
    return kSent;
}

std::int32_t CUIProtocol::SetProgress(std::int32_t value)
{
    if (m_state != State::Ready)
        return kNotReady;
    if (m_infoCount < 1)
        return kNotOffered;
    Quorl::CMsgBuffer buffer(m_sendBuffer.get(), m_sendBufferSize * 8);
    Msg::CReqProgress message(this);
    message.item = 0;
    // The second value of entry 0 picks the flag: 2 or more gives 1, while 0 or 1 gives 0.
    message.flag = m_infoEntries[0][1] > 1 ? 1 : 0;
    message.value = static_cast<std::uint32_t>(value);
    message.Write(buffer);
    Send(buffer);
    return kSent;
}

void CUIProtocol::OnAckBegin(const Msg::CAckBegin& message)
{
    StopTimeout();
    if (m_state != State::AwaitBegin)
        return;
    // Ready is set before the callback, so OnBeginAcked may itself send the next request. A
    // nonzero result also ends in Ready, unlike in OnAckEnd.
    m_state = State::Ready;
    m_finish->OnBeginAcked(message.result != 0);
}

void CUIProtocol::OnAckEnd(const Msg::CAckEnd& message)
{
    StopTimeout();
    if (m_state != State::AwaitEnd)
        return;
    m_state = message.result != 0 ? State::Failed : State::Ready;
    m_finish->OnEndAcked(message.result != 0);
}

void CUIProtocol::OnRpyInfo(const Msg::CRpyInfo& message)
{
    StopTimeout();
    if (m_state != State::AwaitInfo)
        return;
    if (message.result != 0)
    {
        m_finish->OnInfoRecevied(true, 0, m_infoEntries);
        return;
    }
    // Entries beyond the array are dropped: a count of 12 keeps 8.
    m_infoCount = std::min(message.count, kMaxInfoEntries);
    for (std::uint32_t i = 0; i < m_infoCount; ++i)
        std::copy(std::begin(message.items[i]), std::end(message.items[i]), m_infoEntries[i].begin());
    m_state = State::Ready;
    m_finish->OnInfoRecevied(false, m_infoCount, m_infoEntries);
}

void CUIProtocol::OnError(const Quorl::Port::CPortError&)
{
    // An error while no answer is awaited leaves Ready as it is, so later requests still go out.
    if (m_state != State::Ready)
        m_state = State::Failed;
}

void CUIProtocol::OnTimeout()
{
    m_state = State::Failed;
}

}  // namespace Fenwix::Protocol::UI
