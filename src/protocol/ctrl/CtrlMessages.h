#pragma once

#include <cstdint>

#include "core/MsgBase.h"
#include "protocol/MessageSupport.h"

// The Ctrl message set (protocol id 7, revision 0): versions, supported protocols, restart.
// Members wider than their wire field are cut on writing and zero-extended on reading.
namespace Quorl::Protocol::Ctrl {

// Image types of the version vocabulary.
enum : std::uint32_t {
    kImageOS = 0,
    kImageTest = 1,
    kImageUpdater = 4,
};

// Id 0: which firmware runs? Empty body.
class CQryVersion final : public CEmptyMessage<0> {
public:
    using CEmptyMessage::CEmptyMessage;
};

// Id 1: the running firmware. The host interprets imageType only.
// Plain 14 bytes; 7-bit 18 bytes (single bytes with bit 7 cleared, the rest 7-bit forms).
class CRpyVersion final : public Port::CMsgBase {
public:
    static constexpr std::uint32_t kId = 1;
    explicit CRpyVersion(Port::CProtocolBase* protocol) : CMsgBase(protocol) {}
    std::uint32_t Write(CMsgBuffer& buffer) override;
    std::uint32_t Read(CMsgBuffer& buffer) override;

    std::uint8_t model = 0;         // 8 bits
    std::uint8_t variant = 0;       // 8 bits
    std::uint16_t hardware = 0;     // 16 bits
    std::uint32_t imageType = 0;    // 8 bits: image type running; kImageUpdater = update program
    std::uint32_t processor = 0;    // 8 bits
    std::uint16_t version = 0;      // 16 bits
    std::uint16_t build = 0;        // 16 bits
    std::uint32_t serial = 0;       // 32 bits
};

// Id 2: which protocols does the instrument speak? Empty body.
class CQryProtocol final : public CEmptyMessage<2> {
public:
    using CEmptyMessage::CEmptyMessage;
};

// Id 3: count (8 bits), then per supported protocol its id and revision (8 bits each).
class CRpyProtocol final : public Port::CMsgBase {
public:
    static constexpr std::uint32_t kId = 3;
    static constexpr std::uint32_t kProtocols = 15;
    explicit CRpyProtocol(Port::CProtocolBase* protocol) : CMsgBase(protocol) {}
    std::uint32_t Write(CMsgBuffer& buffer) override;
    // Clears every supported flag first; entries of ids of 15 and above are skipped.
    std::uint32_t Read(CMsgBuffer& buffer) override;

    // False for ids of 15 and above.
    bool IsSupported(std::uint32_t protocolId) const;
    // 0 for ids of 15 and above.
    std::uint32_t GetRevision(std::uint32_t protocolId) const;

    bool supported[kProtocols] = {};
    std::uint32_t revision[kProtocols] = {};  // low 8 bits travel
};

// Id 4: restart into the image of type mode (sent as 8 bits, bit 7 cleared).
class CReqReboot final : public Port::CMsgBase {
public:
    static constexpr std::uint32_t kId = 4;
    explicit CReqReboot(Port::CProtocolBase* protocol) : CMsgBase(protocol) {}
    std::uint32_t Write(CMsgBuffer& buffer) override;
    std::uint32_t Read(CMsgBuffer& buffer) override;

    std::uint32_t mode = 0;
};

// Id 5: start the code at address. Plain 32 bits; 7-bit form 5 bytes.
class CReqBoot final : public Port::CMsgBase {
public:
    static constexpr std::uint32_t kId = 5;
    explicit CReqBoot(Port::CProtocolBase* protocol) : CMsgBase(protocol) {}
    std::uint32_t Write(CMsgBuffer& buffer) override;
    std::uint32_t Read(CMsgBuffer& buffer) override;

    std::uint32_t address = 0;
};

// Id 6: the version of the image of type imageType (8 bits).
class CQryVersionSpec final : public Port::CMsgBase {
public:
    static constexpr std::uint32_t kId = 6;
    explicit CQryVersionSpec(Port::CProtocolBase* protocol) : CMsgBase(protocol) {}
    std::uint32_t Write(CMsgBuffer& buffer) override;
    std::uint32_t Read(CMsgBuffer& buffer) override;

    std::uint32_t imageType = 0;
};

// Id 7: result (8 bits), version and build (16 bits each, or 7-bit forms).
class CRpyVersionSpec final : public Port::CMsgBase {
public:
    static constexpr std::uint32_t kId = 7;
    static constexpr std::uint32_t kNotAvailable = 3;
    explicit CRpyVersionSpec(Port::CProtocolBase* protocol) : CMsgBase(protocol) {}
    std::uint32_t Write(CMsgBuffer& buffer) override;
    std::uint32_t Read(CMsgBuffer& buffer) override;

    std::uint16_t GetVersion() const { return version; }
    std::uint16_t GetBuild() const { return build; }

    std::uint32_t result = kNotAvailable;  // kNotAvailable: no version for the asked image
    std::uint16_t version = 0xFFFF;        // in hundredths: 205 is 2.05
    std::uint16_t build = 0xFFFF;
};

// Id 8: set the serial number. Plain 32 bits; 7-bit form 5 bytes.
class CReqSetSerial final : public Port::CMsgBase {
public:
    static constexpr std::uint32_t kId = 8;
    explicit CReqSetSerial(Port::CProtocolBase* protocol) : CMsgBase(protocol) {}
    std::uint32_t Write(CMsgBuffer& buffer) override;
    std::uint32_t Read(CMsgBuffer& buffer) override;

    std::uint32_t serial = 0;
};

// Id 9: result of CReqSetSerial (8 bits).
class CAckSetSerial final : public Port::CMsgBase {
public:
    static constexpr std::uint32_t kId = 9;
    explicit CAckSetSerial(Port::CProtocolBase* protocol) : CMsgBase(protocol) {}
    std::uint32_t Write(CMsgBuffer& buffer) override;
    std::uint32_t Read(CMsgBuffer& buffer) override;

    std::uint32_t result = 0;
};

}  // namespace Quorl::Protocol::Ctrl
