#pragma once

#include <cstdint>

#include "core/MsgBase.h"
#include "protocol/MessageSupport.h"

namespace Quorl::Protocol::IT {

// Id 2: opens a transfer of size bytes to address.
// memory (16 bits), selector (16 bits), address (32 bits), size (32 bits).
class CReqXfrBegin final : public Port::CMsgBase {
public:
    static constexpr std::uint32_t kId = 2;
    explicit CReqXfrBegin(Port::CProtocolBase* protocol) : CMsgBase(protocol) {}
    std::uint32_t Write(CMsgBuffer& buffer) override;
    std::uint32_t Read(CMsgBuffer& buffer) override;

    std::uint32_t memory = 0;    // 0: the OS image area; 1: RAM
    std::uint16_t selector = 0;
    std::uint32_t address = 0;
    std::uint32_t size = 0;      // total bytes of the following CReqXfrData messages
};

// Id 4: one piece of data: length (32 bits), then length bytes. A frame is 22 bytes longer
// than its data.
class CReqXfrData final : public Port::CMsgBase {
public:
    static constexpr std::uint32_t kId = 4;
    static constexpr std::uint32_t kOverhead = 22;
    explicit CReqXfrData(Port::CProtocolBase* protocol) : CMsgBase(protocol) {}
    std::uint32_t Write(CMsgBuffer& buffer) override;
    // data points into the received frame (no copy), valid only during the dispatch. A length
    // that runs past the frame is cut to the bytes present before the CRC.
    std::uint32_t Read(CMsgBuffer& buffer) override;

    std::uint32_t length = 0;
    const std::uint8_t* data = nullptr;  // writing: length bytes of the sender, not owned
};

// Id 6: closes a transfer: Sum16 (initial 0) of every data byte sent since CReqXfrBegin.
class CReqXfrEnd final : public Port::CMsgBase {
public:
    static constexpr std::uint32_t kId = 6;
    explicit CReqXfrEnd(Port::CProtocolBase* protocol) : CMsgBase(protocol) {}
    std::uint32_t Write(CMsgBuffer& buffer) override;
    std::uint32_t Read(CMsgBuffer& buffer) override;

    std::uint16_t checksum = 0;
};

// Id 8: erase one block. memory (16 bits), selector (16 bits), block (32 bits).
class CReqErase final : public Port::CMsgBase {
public:
    static constexpr std::uint32_t kId = 8;
    explicit CReqErase(Port::CProtocolBase* protocol) : CMsgBase(protocol) {}
    std::uint32_t Write(CMsgBuffer& buffer) override;
    std::uint32_t Read(CMsgBuffer& buffer) override;

    std::uint32_t memory = 0;
    std::uint16_t selector = 0;
    std::uint32_t block = 0;     // index from the start of the area given by CRpyInfo
};

// Id 10: reset. Empty body.
class CReqReset final : public CEmptyMessage<10> {
public:
    using CEmptyMessage::CEmptyMessage;
};

}  // namespace Quorl::Protocol::IT
