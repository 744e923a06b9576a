#pragma once

#include <cstdint>

#include "core/MsgBase.h"

// Checksum, memory dump and memory write: part of the IT protocol, sent by no flow of the
// host (which decodes them all). Blocks read in place point into the received frame, valid
// only during the dispatch, and are cut to the bytes present before the CRC.
namespace Quorl::Protocol::IT {

// Id 12: memory (8 bits), selector (8 bits), address, length (32 bits or 7-bit forms).
class CReqChecksum final : public Port::CMsgBase {
public:
    static constexpr std::uint32_t kId = 12;
    explicit CReqChecksum(Port::CProtocolBase* protocol) : CMsgBase(protocol) {}
    std::uint32_t Write(CMsgBuffer& buffer) override;
    std::uint32_t Read(CMsgBuffer& buffer) override;

    std::uint32_t memory = 0;
    std::uint16_t selector = 0;
    std::uint32_t address = 0;
    std::uint32_t length = 0;
};

// Id 13: memory (8 bits), checksum (32 bits or 7-bit form).
class CRpyChecksum final : public Port::CMsgBase {
public:
    static constexpr std::uint32_t kId = 13;
    explicit CRpyChecksum(Port::CProtocolBase* protocol) : CMsgBase(protocol) {}
    std::uint32_t Write(CMsgBuffer& buffer) override;
    std::uint32_t Read(CMsgBuffer& buffer) override;

    std::uint32_t memory = 0;
    std::uint32_t checksum = 0;
};

// Id 14: memory (16 bits), selector (16 bits), address (32 bits), length (32 bits).
class CReqMemDump final : public Port::CMsgBase {
public:
    static constexpr std::uint32_t kId = 14;
    explicit CReqMemDump(Port::CProtocolBase* protocol) : CMsgBase(protocol) {}
    std::uint32_t Write(CMsgBuffer& buffer) override;
    std::uint32_t Read(CMsgBuffer& buffer) override;

    std::uint32_t memory = 0;
    std::uint16_t selector = 0;
    std::uint32_t address = 0;
    std::uint32_t length = 0;
};

// Id 15: status (16 bits), length (32 bits), length bytes.
class CAckMemDump final : public Port::CMsgBase {
public:
    static constexpr std::uint32_t kId = 15;
    explicit CAckMemDump(Port::CProtocolBase* protocol) : CMsgBase(protocol) {}
    std::uint32_t Write(CMsgBuffer& buffer) override;
    std::uint32_t Read(CMsgBuffer& buffer) override;

    std::uint32_t status = 0;
    std::uint32_t length = 0;
    const std::uint8_t* data = nullptr;  // writing: length bytes of the sender, not owned
};

// Id 16: memory (16 bits), selector (16 bits), address (32 bits), [options (32 bits) when the
// local protocol object's revision is 1 or more], length (32 bits), length bytes.
class CReqMemWrite final : public Port::CMsgBase {
public:
    static constexpr std::uint32_t kId = 16;
    explicit CReqMemWrite(Port::CProtocolBase* protocol) : CMsgBase(protocol) {}
    std::uint32_t Write(CMsgBuffer& buffer) override;
    std::uint32_t Read(CMsgBuffer& buffer) override;

    std::uint32_t memory = 0;
    std::uint16_t selector = 0;
    std::uint32_t address = 0;
    std::uint32_t options = 0;           // present from revision 1 on
    std::uint32_t length = 0;
    const std::uint8_t* data = nullptr;  // writing: length bytes of the sender, not owned

private:
    bool HasOptions() const;
};

// Id 17: status (16 bits), written (32 bits).
class CAckMemWrite final : public Port::CMsgBase {
public:
    static constexpr std::uint32_t kId = 17;
    explicit CAckMemWrite(Port::CProtocolBase* protocol) : CMsgBase(protocol) {}
    std::uint32_t Write(CMsgBuffer& buffer) override;
    std::uint32_t Read(CMsgBuffer& buffer) override;

    std::uint32_t status = 0;
    std::uint32_t written = 0;
};

}  // namespace Quorl::Protocol::IT
