#pragma once

#include "protocol/ctrl/CtrlBase.h"

namespace Sim {

class CInstrument;

// The instrument's side of the Ctrl protocol: versions, protocol list, restart.
// Runs inside the instrument's dispatch, under its lock.
class CCtrlServer : public Quorl::Protocol::Ctrl::CCtrlBase {
public:
    CCtrlServer(Quorl::Port::CPortBase* port, CInstrument& instrument);

    void OnReqSetSerial(const Quorl::Protocol::Ctrl::CReqSetSerial& message) override;
    void OnQryVersionSpec(const Quorl::Protocol::Ctrl::CQryVersionSpec& message) override;
    void OnReqBoot(const Quorl::Protocol::Ctrl::CReqBoot& message) override;
    void OnReqReboot(const Quorl::Protocol::Ctrl::CReqReboot& message) override;
    void OnQryProtocol(const Quorl::Protocol::Ctrl::CQryProtocol& message) override;
    void OnQryVersion(const Quorl::Protocol::Ctrl::CQryVersion& message) override;
    // Answers from a host are not the instrument's business.
    void OnAckSetSerial(const Quorl::Protocol::Ctrl::CAckSetSerial&) override {}
    void OnRpyVersionSpec(const Quorl::Protocol::Ctrl::CRpyVersionSpec&) override {}
    void OnRpyProtocol(const Quorl::Protocol::Ctrl::CRpyProtocol&) override {}
    void OnRpyVersion(const Quorl::Protocol::Ctrl::CRpyVersion&) override {}

private:
    CInstrument& m_instrument;
};

}  // namespace Sim
