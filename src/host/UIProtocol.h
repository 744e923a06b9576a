#pragma once

#include <cstdint>
#include <memory>

#include <wx/string.h>

#include "host/HostPortBase.h"
#include "host/IUIFinish.h"
#include "host/TimeoutHandler.h"
#include "protocol/ui/UIBase.h"

namespace Fenwix::Protocol::UI {

// The host's client of the instrument's display (UI protocol): asks what the display offers,
// takes it over and gives it back, and sends text and progress for display item 0.
//
// Registers itself with its port on construction and withdraws on destruction. Info, begin
// and end are answered by the instrument and reported through IUIFinish; each is guarded by
// the reply countdown. A countdown that elapses or a port error while an answer is awaited
// leaves the client Failed without a callback: the owner learns it from code kNotReady.
// GUI thread only.
class CUIProtocol : public Quorl::Protocol::UI::CUIBase, public Port::CTimeoutHandler
{
public:
    enum class State : std::int32_t
    {
        Ready = 1,
        AwaitInfo = 2,
        AwaitBegin = 3,
        AwaitEnd = 4,
        Failed = 5,
    };

    // Results of the requests.
    static constexpr std::int32_t kSent = 0;
    static constexpr std::int32_t kNotReady = 2;    // an answer is awaited, or the client failed
    static constexpr std::int32_t kNotOffered = 3;  // the display does not offer the item

    static constexpr std::uint32_t kSendBufferSize = 4096;
    static constexpr std::uint32_t kMaxInfoEntries = 8;

    // port: not owned, must outlive the client. finish: not owned, must outlive the client.
    CUIProtocol(Port::CHostPortBase* port, IUIFinish* finish);
    ~CUIProtocol() override;

    std::int32_t QueryInfo();
    std::int32_t Begin();
    std::int32_t End();
    // Needs at least 2 display items; sends the first 33 characters of the text as its bytes.
    std::int32_t SetText(const wxString& text);
    // Needs at least 1 display item; the value's low 8 bits travel.
    std::int32_t SetProgress(std::int32_t value);

    State GetState() const { return m_state; }

    void OnError(const Quorl::Port::CPortError& error) override;
    void OnTimeout() override;

    void OnReqProgress(const Quorl::Protocol::UI::CReqProgress&) override {}
    void OnReqText(const Quorl::Protocol::UI::CReqText&) override {}
    void OnQryInfo(const Quorl::Protocol::UI::CQryInfo&) override {}
    void OnReqEnd(const Quorl::Protocol::UI::CReqEnd&) override {}
    void OnReqBegin(const Quorl::Protocol::UI::CReqBegin&) override {}
    void OnRpyInfo(const Quorl::Protocol::UI::CRpyInfo& message) override;
    void OnAckEnd(const Quorl::Protocol::UI::CAckEnd& message) override;
    void OnAckBegin(const Quorl::Protocol::UI::CAckBegin& message) override;

private:
    // Sends a request that expects an answer and arms the countdown.
    template <class Request>
    std::int32_t SendRequest(State awaiting);

    std::unique_ptr<std::uint8_t[]> m_sendBuffer;  // kSendBufferSize bytes, owned
    std::uint32_t m_sendBufferSize = kSendBufferSize;
    IUIFinish* m_finish;                           // not owned
    Port::CHostPortBase* m_port;                   // not owned; must outlive the client
    State m_state = State::Ready;
    std::uint32_t m_infoCount = 0;
    UIInfoEntry m_infoEntries[kMaxInfoEntries] = {};
};

}  // namespace Fenwix::Protocol::UI
