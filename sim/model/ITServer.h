#pragma once

#include <cstdint>

#include "protocol/it/ITBase.h"

namespace Sim {

class CInstrument;

// The update program's side of the IT protocol: memory layout, erase, and the begin / data /
// end transfer into flash closed by the byte sum. Every request is acknowledged; a request
// it cannot carry out gets a non-zero status (see sim/README.md for the codes).
// Runs inside the instrument's dispatch, under its lock.
class CITServer : public Quorl::Protocol::IT::CITBase {
public:
    // Acknowledgement status codes.
    enum Status : std::uint32_t {
        kDone = 0,
        kRefused = 1,       // an injected fault
        kUnsupported = 2,   // memory other than the OS area, memory write
        kOutOfRange = 3,    // outside the flash area, more data than announced, data missing
        kNotOpen = 4,       // data or end without a begin
        kMalformed = 5,     // block length disagrees with the frame
        kChecksum = 6,      // end checksum differs from the data received
    };

    CITServer(Quorl::Port::CPortBase* port, CInstrument& instrument);

    // A new boot forgets an open transfer.
    void Reset();

    // Notes whether a data request's length field fits its frame before the reader (which
    // cuts a block to the bytes present) hides the difference.
    void Receive(Quorl::CMsgBuffer& buffer, const Quorl::Port::CMsgHeader& header) override;

    void OnReqChecksum(const Quorl::Protocol::IT::CReqChecksum& message) override;
    void OnReqMemWrite(const Quorl::Protocol::IT::CReqMemWrite& message) override;
    void OnReqMemDump(const Quorl::Protocol::IT::CReqMemDump& message) override;
    void OnReqReset(const Quorl::Protocol::IT::CReqReset& message) override;
    void OnReqErase(const Quorl::Protocol::IT::CReqErase& message) override;
    void OnReqXfrEnd(const Quorl::Protocol::IT::CReqXfrEnd& message) override;
    void OnReqXfrData(const Quorl::Protocol::IT::CReqXfrData& message) override;
    void OnReqXfrBegin(const Quorl::Protocol::IT::CReqXfrBegin& message) override;
    void OnQryInfo(const Quorl::Protocol::IT::CQryInfo& message) override;
    // Answers from a host are not the instrument's business.
    void OnRpyChecksum(const Quorl::Protocol::IT::CRpyChecksum&) override {}
    void OnAckMemWrite(const Quorl::Protocol::IT::CAckMemWrite&) override {}
    void OnAckMemDump(const Quorl::Protocol::IT::CAckMemDump&) override {}
    void OnAckReset(const Quorl::Protocol::IT::CAckReset&) override {}
    void OnAckErase(const Quorl::Protocol::IT::CAckErase&) override {}
    void OnAckXfrEnd(const Quorl::Protocol::IT::CAckXfrEnd&) override {}
    void OnAckXfrData(const Quorl::Protocol::IT::CAckXfrData&) override {}
    void OnAckXfrBegin(const Quorl::Protocol::IT::CAckXfrBegin&) override {}
    void OnRpyInfo(const Quorl::Protocol::IT::CRpyInfo&) override {}

private:
    void Acknowledge(Quorl::Protocol::IT::CAckBase& ack, std::uint32_t status);

    CInstrument& m_instrument;
    bool m_open = false;
    std::uint32_t m_offset = 0;     // next flash offset to program
    std::uint32_t m_remaining = 0;  // bytes still announced
    std::uint16_t m_sum = 0;        // Sum16 of the data received
    int m_chunk = 0;                // index of the next data request
    bool m_lengthFits = true;       // the data request being dispatched is well-formed
};

}  // namespace Sim
