/*
 * Carries out update requests against the instrument's flash and answers each one. A handler
 * settles on one status by testing conditions in a fixed order, acts only when it is still kDone,
 * logs the outcome, and replies through CInstrument::Answer. A transfer is a small state machine:
 * begin fixes the flash range, data requests advance through it while adding to a running sum, and
 * end compares that sum and closes it. Flash and options belong to the instrument, whose lock the
 * caller already holds.
 */
#include "sim/model/ITServer.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/Checksum.h"
#include "sim/model/Instrument.h"

namespace Sim {

using namespace Quorl::Protocol::IT;

namespace {

// The longest result, "0xFFFFFFFF" with its terminator, takes 11 of the 16 characters.
std::string Hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

}  // namespace

CITServer::CITServer(Quorl::Port::CPortBase* port, CInstrument& instrument)
    : CITBase(port, kRevision), m_instrument(instrument)
{
}

void CITServer::Reset()
{
    m_open = false;
    m_offset = m_remaining = 0;
    m_sum = 0;
    m_chunk = 0;
}

// A data request's body is a 32-bit length followed by that many bytes, so a body of 260 must
// declare 256. A body shorter than 4 has no length field and fails without being peeked at. The
// verdict is kept in m_lengthFits, which OnReqXfrData reads during the dispatch below; other
// messages leave it true.
void CITServer::Receive(Quorl::CMsgBuffer& buffer, const Quorl::Port::CMsgHeader& header)
{
    m_lengthFits = true;
    if (header.messageId == CReqXfrData::kId) {
        const std::uint32_t declared = header.bodyLength >= 4 ? buffer.Peek(buffer.GetPos(), 32) : 0;
        m_lengthFits = header.bodyLength >= 4 && declared == header.bodyLength - 4;
    }
    CITBase::Receive(buffer, header);
}

void CITServer::Acknowledge(CAckBase& ack, std::uint32_t status)
{
    ack.status = status;
    m_instrument.Answer(ack);
}

void CITServer::OnQryInfo(const CQryInfo&)
{
    CFlash& flash = m_instrument.Flash();
    CRpyInfo answer(this);
    answer.tables[0].count = m_instrument.GetOptions().faults.emptyLayout ? 0 : 1;
    answer.tables[0].entries[0][0] = flash.GetAddress();
    answer.tables[0].entries[0][1] = flash.GetSize();
    answer.tables[0].entries[0][2] = flash.GetBlockSize();
    m_instrument.Answer(answer);
}

// The injected refusal is tested before the flash is touched, so a refused block keeps its
// contents. A negative refuseEraseBlock turns the fault off.
void CITServer::OnReqErase(const CReqErase& message)
{
    const SimFaults& faults = m_instrument.GetOptions().faults;
    std::uint32_t status = kDone;
    if (message.memory != 0)
        status = kUnsupported;
    else if (faults.refuseEraseBlock >= 0 && message.block == static_cast<std::uint32_t>(faults.refuseEraseBlock)) {
        status = kRefused;
        m_instrument.Struck(CInstrument::Trigger::RefuseErase);
    }
    else if (!m_instrument.Flash().Erase(message.block))
        status = kOutOfRange;
    m_instrument.Log().Add("event=erase block=" + std::to_string(message.block) +
                           " status=" + std::to_string(status));
    CAckErase ack(this);
    Acknowledge(ack, status);
}

void CITServer::OnReqXfrBegin(const CReqXfrBegin& message)
{
    std::uint32_t status = kDone;
    std::uint32_t offset = 0;
    if (m_instrument.GetOptions().faults.refuseXfrBegin) {
        status = kRefused;
        m_instrument.Struck(CInstrument::Trigger::RefuseBegin);
    }
    else if (message.memory != 0)
        status = kUnsupported;
    else if (!m_instrument.Flash().Contains(message.address, message.size, offset))
        status = kOutOfRange;
    // Done whatever the status: a refused begin also drops the transfer that was open, and data
    // sent after it gets kNotOpen. It also restarts the chunk index at 0.
    Reset();
    if (status == kDone) {
        m_open = true;
        m_offset = offset;
        m_remaining = message.size;
    }
    m_instrument.Log().Add("event=xfr-begin address=" + Hex(message.address) + " size=" +
                           std::to_string(message.size) + " status=" + std::to_string(status));
    CAckXfrBegin ack(this);
    Acknowledge(ack, status);
}

void CITServer::OnReqXfrData(const CReqXfrData& message)
{
    // Counted even when the request is then refused, so a block sent again has a new index and an
    // injected refusal hits once per transfer.
    const int index = m_chunk++;
    std::uint32_t status = kDone;
    if (!m_lengthFits)
        status = kMalformed;
    else if (!m_open)
        status = kNotOpen;
    else if (message.length > m_remaining)
        status = kOutOfRange;
    else if (m_instrument.GetOptions().faults.refuseXfrDataChunk == index) {
        status = kRefused;
        m_instrument.Struck(CInstrument::Trigger::RefuseData);
    }
    // A refused block changes neither offset, remaining count nor sum, and the transfer stays
    // open, so the same bytes can be sent again. Program cannot leave the area here, because begin
    // checked the whole range and length is at most m_remaining: 600 announced bytes in blocks of
    // 256 leave 344, 88, then 0.
    if (status == kDone) {
        m_instrument.Flash().Program(m_offset, message.data, message.length);
        m_sum = Quorl::Sum16(message.data, message.length, m_sum);
        m_offset += message.length;
        m_remaining -= message.length;
    }
    m_instrument.Log().Add("event=xfr-data index=" + std::to_string(index) + " length=" +
                           std::to_string(message.length) + " status=" + std::to_string(status));
    CAckXfrData ack(this);
    Acknowledge(ack, status);
}

void CITServer::OnReqXfrEnd(const CReqXfrEnd& message)
{
    std::uint32_t status = kDone;
    if (!m_open)
        status = kNotOpen;
    else if (m_remaining != 0)
        status = kOutOfRange;
    else if (message.checksum != m_sum)
        status = kChecksum;
    else if (m_instrument.GetOptions().faults.refuseXfrEnd) {
        status = kRefused;
        m_instrument.Struck(CInstrument::Trigger::RefuseEnd);
    }
    m_instrument.Log().Add("event=xfr-end checksum=" + Hex(message.checksum) + " received=" + Hex(m_sum) +
                           " status=" + std::to_string(status));
    // Must follow the log line, which still needs m_sum. A failed end closes the transfer too, so
    // the host has to start again with a begin.
    Reset();
    CAckXfrEnd ack(this);
    Acknowledge(ack, status);
}

// Only forgets the transfer; flash contents and the running mode stay as they are.
void CITServer::OnReqReset(const CReqReset&)
{
    Reset();
    m_instrument.Log().Add("event=it-reset");
    CAckReset ack(this);
    Acknowledge(ack, kDone);
}

void CITServer::OnReqChecksum(const CReqChecksum& message)
{
    CRpyChecksum answer(this);
    answer.memory = message.memory;
    std::uint32_t offset = 0;
    if (message.memory == 0 && m_instrument.Flash().Contains(message.address, message.length, offset))
        answer.checksum = Quorl::Sum16(m_instrument.Flash().Bytes().data() + offset, message.length, 0);
    else
        answer.checksum = 0xFFFFFFFFu;
    m_instrument.Answer(answer);
}

void CITServer::OnReqMemDump(const CReqMemDump& message)
{
    // The dump travels in one answer of at most the message size: 16 header + 6 fields +
    // 2 CRC around the data (the transmit buffer holds a message of that size).
    const std::uint32_t messageSize = m_instrument.CurrentMessageSize();
    // With a message size of 1024 at most 1000 bytes are returned. The test against 24 keeps the
    // unsigned subtraction from wrapping. The shortened length, not the requested one, is then
    // checked against the flash area.
    const std::uint32_t length = std::min(message.length, messageSize > 24 ? messageSize - 24 : 0);
    CAckMemDump answer(this);
    std::uint32_t offset = 0;
    if (message.memory == 0 && m_instrument.Flash().Contains(message.address, length, offset)) {
        answer.status = kDone;
        answer.length = length;
        // Points straight into flash without a copy; Answer writes the message out before it
        // returns, while the lock still keeps the bytes unchanged.
        answer.data = m_instrument.Flash().Bytes().data() + offset;
    } else {
        answer.status = message.memory == 0 ? kOutOfRange : kUnsupported;
    }
    m_instrument.Answer(answer);
}

void CITServer::OnReqMemWrite(const CReqMemWrite&)
{
    // Flash is written through the transfer only.
    CAckMemWrite answer(this);
    answer.status = kUnsupported;
    m_instrument.Answer(answer);
}

}  // namespace Sim
