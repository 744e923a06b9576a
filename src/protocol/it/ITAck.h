#pragma once

#include <cstdint>

#include "core/MsgBase.h"

namespace Quorl::Protocol::IT {

// The common form of the five acknowledgements: status (16 bits), 0 = carried out.
class CAckBase : public Port::CMsgBase {
public:
    std::uint32_t Write(CMsgBuffer& buffer) override;
    std::uint32_t Read(CMsgBuffer& buffer) override;

    std::uint32_t GetMessageId() const { return m_messageId; }

    std::uint32_t status = 0;

protected:
    CAckBase(Port::CProtocolBase* protocol, std::uint32_t messageId)
        : CMsgBase(protocol), m_messageId(messageId)
    {
    }

private:
    std::uint32_t m_messageId;  // not sent; goes into the header
};

template <std::uint32_t Id>
class CAck : public CAckBase {
public:
    static constexpr std::uint32_t kId = Id;
    explicit CAck(Port::CProtocolBase* protocol) : CAckBase(protocol, Id) {}
};

// Id 3: answer to CReqXfrBegin.
class CAckXfrBegin final : public CAck<3> {
public:
    using CAck::CAck;
};

// Id 5: answer to CReqXfrData.
class CAckXfrData final : public CAck<5> {
public:
    using CAck::CAck;
};

// Id 7: answer to CReqXfrEnd.
class CAckXfrEnd final : public CAck<7> {
public:
    using CAck::CAck;
};

// Id 9: answer to CReqErase.
class CAckErase final : public CAck<9> {
public:
    using CAck::CAck;
};

// Id 11: answer to CReqReset.
class CAckReset final : public CAck<11> {
public:
    using CAck::CAck;
};

}  // namespace Quorl::Protocol::IT
