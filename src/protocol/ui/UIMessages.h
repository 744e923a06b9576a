#pragma once

#include <cstdint>

#include "core/MsgBase.h"
#include "protocol/MessageSupport.h"

// The UI message set (protocol id 6, revision 1): the host borrows the instrument's display.
// Plain forms only. Members wider than their wire field are cut on writing and zero-extended
// on reading.
namespace Quorl::Protocol::UI {

// Id 0: hand the display to the host. Empty body.
class CReqBegin final : public CEmptyMessage<0> {
public:
    using CEmptyMessage::CEmptyMessage;
};

// Id 2: give the display back. Empty body.
class CReqEnd final : public CEmptyMessage<2> {
public:
    using CEmptyMessage::CEmptyMessage;
};

// Id 4: what does the display offer? Empty body.
class CQryInfo final : public CEmptyMessage<4> {
public:
    using CEmptyMessage::CEmptyMessage;
};

// The answers to CReqBegin and CReqEnd: result (32 bits), 0 = carried out.
template <std::uint32_t Id>
class CResultMessage : public Port::CMsgBase {
public:
    static constexpr std::uint32_t kId = Id;
    explicit CResultMessage(Port::CProtocolBase* protocol) : CMsgBase(protocol) {}

    std::uint32_t Write(CMsgBuffer& buffer) override
    {
        BeginWrite(buffer, kId, nullptr);
        buffer.WriteU32(result);
        EndWrite(buffer);
        return buffer.GetPos() / 8;
    }
    std::uint32_t Read(CMsgBuffer& buffer) override
    {
        BeginRead(buffer, kId, nullptr);
        result = buffer.ReadU32();
        EndRead(buffer);
        return buffer.GetPos() / 8;
    }

    std::uint32_t result = 1;
};

// Id 1: answer to CReqBegin.
class CAckBegin final : public CResultMessage<1> {
public:
    using CResultMessage::CResultMessage;
};

// Id 3: answer to CReqEnd.
class CAckEnd final : public CResultMessage<3> {
public:
    using CResultMessage::CResultMessage;
};

// Id 5: the display's description: result (32 bits), count (8 bits), then count items of
// three values of 8 bits each. More than 8 items announced are read as 8.
class CRpyInfo final : public Port::CMsgBase {
public:
    static constexpr std::uint32_t kId = 5;
    static constexpr std::uint32_t kMaxItems = 8;
    explicit CRpyInfo(Port::CProtocolBase* protocol) : CMsgBase(protocol) {}
    std::uint32_t Write(CMsgBuffer& buffer) override;
    std::uint32_t Read(CMsgBuffer& buffer) override;

    std::uint32_t result = 1;  // 0: the description is valid
    std::uint32_t count = 0;   // at most kMaxItems after reading
    std::uint32_t items[kMaxItems][3] = {};
};

// Id 6: a line of text for one display item: item, two further fields (8 bits each), then
// the text as a counted string of at most 33 characters.
class CReqText final : public Port::CMsgBase {
public:
    static constexpr std::uint32_t kId = 6;
    static constexpr std::uint32_t kMaxText = kMaxStringLength;  // characters sent at most
    explicit CReqText(Port::CProtocolBase* protocol) : CMsgBase(protocol) {}
    std::uint32_t Write(CMsgBuffer& buffer) override;
    // Keeps at most 32 characters and a terminator.
    std::uint32_t Read(CMsgBuffer& buffer) override;

    // Copies up to 33 characters of a zero-terminated text (null: empty).
    void SetText(const char* value);

    std::uint32_t item = 0;
    std::uint32_t second = 0;
    std::uint32_t third = 0;
    char text[kMaxText + 1] = {};  // zero-terminated
};

// Id 7: a progress figure for one display item: item, flag, third, value (8 bits each).
class CReqProgress final : public Port::CMsgBase {
public:
    static constexpr std::uint32_t kId = 7;
    explicit CReqProgress(Port::CProtocolBase* protocol) : CMsgBase(protocol) {}
    std::uint32_t Write(CMsgBuffer& buffer) override;
    std::uint32_t Read(CMsgBuffer& buffer) override;

    std::uint32_t item = 0;
    std::uint32_t flag = 0;   // 1 when the item's second value in CRpyInfo is above 1
    std::uint32_t third = 0;
    std::uint32_t value = 0;  // low 8 bits travel
};

}  // namespace Quorl::Protocol::UI
