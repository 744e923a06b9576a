#pragma once

#include <cstdint>
#include <string>

#include "core/PortUSBBase.h"

namespace Sim {

class CInstrument;

// The instrument's end of the USB framing: frames built by the protocol servers go to the
// instrument, which hands them to its host. Used only under the instrument's lock.
class CSimPort : public Quorl::Port::CPortUSBBase {
public:
    // instrument: not owned, outlives the port.
    explicit CSimPort(CInstrument& instrument) : m_instrument(instrument) {}

    void SendSync(Quorl::Port::CProtocolBase* protocol, Quorl::CMsgBuffer& buffer) override;
    std::int32_t Send(Quorl::Port::CProtocolBase* protocol, Quorl::CMsgBuffer& buffer) override;
    void SendRawSync(Quorl::Port::CProtocolBase*, Quorl::CMsgBuffer&) override {}
    std::int32_t SendRaw(Quorl::Port::CProtocolBase*, Quorl::CMsgBuffer&) override { return -1; }
    void Purge() override {}
    std::uint32_t GetPortInfo() const override;
    std::string GetPortErrorText(const Quorl::Port::CPortError&) const override { return {}; }

private:
    CInstrument& m_instrument;
};

}  // namespace Sim
