#pragma once

#include <cstdint>

#include "core/MsgBase.h"
#include "protocol/MessageSupport.h"

namespace Quorl::Protocol::IT {

// Id 0: the instrument's memory layout? Empty body.
class CQryInfo final : public CEmptyMessage<0> {
public:
    using CEmptyMessage::CEmptyMessage;
};

// Id 1: the memory layout, three tables. Each: count (16 bits), then count entries of three
// 32-bit values. The host uses table 0, entry 0: start address of the OS area and, third, the
// erase block size.
//
// A table whose count is above 16 travels without entries: the reader keeps the count as
// received and leaves the entries at 0 (so a block size of 0 marks such a reply), the writer
// mirrors that. The tables behind it are then read out of step with the body.
class CRpyInfo final : public Port::CMsgBase {
public:
    static constexpr std::uint32_t kId = 1;
    static constexpr std::uint32_t kTables = 3;
    static constexpr std::uint32_t kMaxEntries = 16;

    struct Table {
        std::uint32_t count = 0;
        std::uint32_t entries[kMaxEntries][3] = {};
    };

    explicit CRpyInfo(Port::CProtocolBase* protocol) : CMsgBase(protocol) {}
    std::uint32_t Write(CMsgBuffer& buffer) override;
    std::uint32_t Read(CMsgBuffer& buffer) override;

    Table tables[kTables];
};

}  // namespace Quorl::Protocol::IT
