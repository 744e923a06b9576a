#include "sim/model/UIServer.h"

#include <string>

#include "sim/model/Instrument.h"

namespace Sim {

using namespace Quorl::Protocol::UI;

namespace {
// Display item kinds (first value of an item): 0 a line of text, 1 a progress bar.
constexpr std::uint32_t kTextItem = 0;
constexpr std::uint32_t kProgressItem = 1;
}  // namespace

CUIServer::CUIServer(Quorl::Port::CPortBase* port, CInstrument& instrument)
    : CUIBase(port), m_instrument(instrument)
{
}

void CUIServer::OnQryInfo(const CQryInfo&)
{
    CRpyInfo answer(this);
    answer.result = 0;
    if (m_instrument.GetOptions().faults.displayWithoutText) {
        answer.count = 1;
        answer.items[0][0] = kProgressItem;
        answer.items[0][1] = 100;  // scale 0..100
    } else {
        // Item 0 a text line of 32 characters whose second value (above 1) asks for the
        // progress flag; item 1 a progress bar.
        answer.count = 2;
        answer.items[0][0] = kTextItem;
        answer.items[0][1] = 2;
        answer.items[0][2] = 32;
        answer.items[1][0] = kProgressItem;
        answer.items[1][1] = 100;
    }
    m_instrument.Answer(answer);
}

void CUIServer::OnReqBegin(const CReqBegin&)
{
    m_instrument.Display().Begin();
    m_instrument.Log().Add("event=display-begin");
    CAckBegin answer(this);
    answer.result = 0;
    m_instrument.Answer(answer);
}

void CUIServer::OnReqEnd(const CReqEnd&)
{
    m_instrument.Display().End();
    m_instrument.Log().Add("event=display-end");
    CAckEnd answer(this);
    answer.result = 0;
    m_instrument.Answer(answer);
}

void CUIServer::OnReqText(const CReqText& message)
{
    // A display without a text item, or one the host does not hold, shows nothing.
    if (m_instrument.GetOptions().faults.displayWithoutText || !m_instrument.Display().IsHeld()) {
        m_instrument.Log().Add("event=display-text-ignored");
        return;
    }
    m_instrument.Display().SetText(message.text);
    std::string text(message.text);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == '"')
            c = '?';  // keeps the event line one parsable line
    m_instrument.Log().Add("event=display-text text=\"" + text + "\"");
}

void CUIServer::OnReqProgress(const CReqProgress& message)
{
    if (!m_instrument.Display().IsHeld()) {
        m_instrument.Log().Add("event=display-progress-ignored");
        return;
    }
    m_instrument.Display().SetProgress(static_cast<int>(message.value));
    m_instrument.Log().Add("event=display-progress value=" + std::to_string(message.value) +
                           " flag=" + std::to_string(message.flag));
}

}  // namespace Sim
