/*
 * Turns protocol and message ids into readable text. FrameName takes the two ids out of a raw
 * frame header and passes them to MessageName, which looks them up in constant tables and falls
 * back to the bare numbers, so unknown ids still give a usable string.
 */
#include "protocol/MessageNames.h"

#include <iterator>

#include "core/PortUSBBase.h"

namespace Quorl::Protocol {

namespace {

// Indexed by message id.
const char* const kCtrl[] = {"CQryVersion", "CRpyVersion", "CQryProtocol", "CRpyProtocol", "CReqReboot",
                             "CReqBoot", "CQryVersionSpec", "CRpyVersionSpec", "CReqSetSerial",
                             "CAckSetSerial"};
const char* const kIT[] = {"CQryInfo",     "CRpyInfo",     "CReqXfrBegin", "CAckXfrBegin", "CReqXfrData",
                           "CAckXfrData",  "CReqXfrEnd",   "CAckXfrEnd",   "CReqErase",    "CAckErase",
                           "CReqReset",    "CAckReset",    "CReqChecksum", "CRpyChecksum", "CReqMemDump",
                           "CAckMemDump",  "CReqMemWrite", "CAckMemWrite"};
const char* const kUI[] = {"CReqBegin", "CAckBegin", "CReqEnd",  "CAckEnd",
                           "CQryInfo",  "CRpyInfo",  "CReqText", "CReqProgress"};

struct ProtocolNames
{
    std::uint32_t id;
    const char* name;
    const char* const* messages;
    std::size_t count;
};

const ProtocolNames kProtocols[] = {
    {7, "Ctrl", kCtrl, std::size(kCtrl)},
    {2, "IT", kIT, std::size(kIT)},
    {6, "UI", kUI, std::size(kUI)},
};

// Shifting byte by byte makes the result independent of the host's byte order and of the pointer's
// alignment: 00 00 01 02 gives 258.
std::uint32_t ReadBigEndian32(const std::uint8_t* bytes)
{
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

}  // namespace

std::string MessageName(std::uint32_t protocolId, std::uint32_t messageId)
{
    // The count test keeps messageId inside the table: Ctrl has 10 names, so id 9 gives "Ctrl
    // CAckSetSerial" and id 10 ends up as "protocol 7 message 10".
    for (const ProtocolNames& protocol : kProtocols)
        if (protocol.id == protocolId && messageId < protocol.count)
            return std::string(protocol.name) + " " + protocol.messages[messageId];
    return "protocol " + std::to_string(protocolId) + " message " + std::to_string(messageId);
}

std::string FrameName(const std::uint8_t* frame, std::uint32_t length)
{
    // The second id ends at byte 16, so this check covers both reads as long as kHeaderSize is at
    // least 16.
    if (frame == nullptr || length < Port::CPortUSBBase::kHeaderSize)
        return "short frame";
    return MessageName(ReadBigEndian32(frame + 4), ReadBigEndian32(frame + 12));
}

}  // namespace Quorl::Protocol
