#pragma once

#include "protocol/ui/UIBase.h"

namespace Sim {

class CInstrument;

// The update program's display as the UI protocol offers it: a text item and a progress
// item (or the progress item alone with the displayWithoutText fault). Text and progress
// are recorded in the model's display and the event log.
// Runs inside the instrument's dispatch, under its lock.
class CUIServer : public Quorl::Protocol::UI::CUIBase {
public:
    CUIServer(Quorl::Port::CPortBase* port, CInstrument& instrument);

    void OnReqProgress(const Quorl::Protocol::UI::CReqProgress& message) override;
    void OnReqText(const Quorl::Protocol::UI::CReqText& message) override;
    void OnQryInfo(const Quorl::Protocol::UI::CQryInfo& message) override;
    void OnReqEnd(const Quorl::Protocol::UI::CReqEnd& message) override;
    void OnReqBegin(const Quorl::Protocol::UI::CReqBegin& message) override;
    // Answers from a host are not the instrument's business.
    void OnRpyInfo(const Quorl::Protocol::UI::CRpyInfo&) override {}
    void OnAckEnd(const Quorl::Protocol::UI::CAckEnd&) override {}
    void OnAckBegin(const Quorl::Protocol::UI::CAckBegin&) override {}

private:
    CInstrument& m_instrument;
};

}  // namespace Sim
