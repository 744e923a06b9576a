#pragma once

#include "core/ProtocolBase.h"

namespace Quorl::Port {

// The placeholder in every free registry slot: ignores frames and notifications.
// One instance for the whole program, without a port, revision 0.
class CProtocolDummy final : public CProtocolBase {
public:
    // The program's instance, created on first use (a port's constructor, before any
    // transport thread runs) and kept until the program ends.
    static CProtocolDummy& Instance();

    void Receive(CMsgBuffer& buffer, const CMsgHeader& header) override;
    std::uint32_t GetProtocolId() const override;

private:
    CProtocolDummy();
};

}  // namespace Quorl::Port
