// Frame check and dispatch into Ctrl, IT and UI, once in the plain and once in the 7-bit
// forms, first of the input as it is and then with its length field and CRC repaired, so
// that mutated bodies get past the frame check. Every handler reads every field of its message (and every byte of a block) and
// writes the message back, so readers and writers both meet hostile values.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/PortUSBBase.h"
#include "protocol/ctrl/CtrlBase.h"
#include "protocol/it/ITBase.h"
#include "protocol/ui/UIBase.h"

namespace {

using namespace Quorl;
using namespace Quorl::Protocol;

std::uint32_t g_sink = 0;

// Folds a value into a running hash that depends on order: starting from 0, taking 2 and then 3
// gives 2 * 31 + 3 = 65, the reverse order 95. Overflow just wraps, and the sum is carried on from
// one input to the next.
void Take(std::uint32_t value) { g_sink = g_sink * 31 + value; }

// Goes by the length the message reports, so a length larger than the block behind it makes this
// loop read out of bounds, where a sanitizer can catch it. With length 0 the pointer is not
// touched.
void TakeBlock(const std::uint8_t* data, std::uint32_t length)
{
    for (std::uint32_t i = 0; i < length; ++i)
        Take(data[i]);
}

// Writes the message back into a transmit buffer just large enough for the largest frame.
template <class Msg>
void Rewrite(const Msg& message)
{
    // Each message type has its own buffer, allocated on first use and kept. 1 << 17 is 131072
    // bytes, twice the largest input accepted below.
    static std::vector<std::uint8_t> transmit(1 << 17);
    // Handlers get their message as const, so Write runs on a copy.
    Msg copy = message;
    CMsgBuffer buffer(transmit.data(), static_cast<std::uint32_t>(transmit.size() * 8));
    Take(copy.Write(buffer));
}

// Drops what is sent and overrides the two header hooks, so that the fuzzer and not the base class
// decides between the plain and the 7-bit form. Reading and writing use the same flag, so a
// message is written back in the form it was read in.
class CFuzzPort : public Port::CPortUSBBase {
public:
    bool sevenBit = false;

    void SendSync(Port::CProtocolBase*, CMsgBuffer&) override {}
    std::int32_t Send(Port::CProtocolBase*, CMsgBuffer&) override { return 0; }
    void SendRawSync(Port::CProtocolBase*, CMsgBuffer&) override {}
    std::int32_t SendRaw(Port::CProtocolBase*, CMsgBuffer&) override { return -1; }
    void Purge() override {}
    std::string GetPortErrorText(const Port::CPortError&) const override { return {}; }
    void BeginWrite(Port::CProtocolBase* protocol, CMsgBuffer& buffer, std::uint32_t messageId,
                    bool* sevenBitOut) override
    {
        // The base class goes first, so that its own choice of form is overwritten and not the
        // other way round. The caller may pass null for the flag.
        CPortUSBBase::BeginWrite(protocol, buffer, messageId, sevenBitOut);
        if (sevenBitOut != nullptr)
            *sevenBitOut = sevenBit;
    }
    void BeginRead(Port::CProtocolBase* protocol, CMsgBuffer& buffer, std::uint32_t messageId,
                   Port::CMsgHeader* header) override
    {
        // Same order as in BeginWrite: the base class may fill in the header, and only then is the
        // form forced.
        CPortUSBBase::BeginRead(protocol, buffer, messageId, header);
        if (header != nullptr)
            header->sevenBit = sevenBit;
    }
};

class CFuzzCtrl : public Ctrl::CCtrlBase {
public:
    using CCtrlBase::CCtrlBase;
    void OnReqSetSerial(const Ctrl::CReqSetSerial& m) override { Take(m.serial); Rewrite(m); }
    void OnQryVersionSpec(const Ctrl::CQryVersionSpec& m) override { Take(m.imageType); Rewrite(m); }
    void OnReqBoot(const Ctrl::CReqBoot& m) override { Take(m.address); Rewrite(m); }
    void OnReqReboot(const Ctrl::CReqReboot& m) override { Take(m.mode); Rewrite(m); }
    void OnQryProtocol(const Ctrl::CQryProtocol& m) override { Rewrite(m); }
    void OnQryVersion(const Ctrl::CQryVersion& m) override { Rewrite(m); }
    void OnAckSetSerial(const Ctrl::CAckSetSerial& m) override { Take(m.result); Rewrite(m); }
    void OnRpyVersionSpec(const Ctrl::CRpyVersionSpec& m) override
    {
        // The getters are called whatever the result says, so they also run on replies that report
        // an error.
        Take(m.result);
        Take(m.GetVersion());
        Take(m.GetBuild());
        Rewrite(m);
    }
    void OnRpyProtocol(const Ctrl::CRpyProtocol& m) override
    {
        // Asks for the ids 0 to 19 whatever the reply contains, so the lookups also have to cope
        // with ids it does not list.
        for (std::uint32_t id = 0; id < 20; ++id)
            Take(m.IsSupported(id) + m.GetRevision(id));
        Rewrite(m);
    }
    void OnRpyVersion(const Ctrl::CRpyVersion& m) override
    {
        // One sum is enough to read every field; its value has no meaning.
        Take(m.model + m.variant + m.hardware + m.imageType + m.processor + m.version + m.build + m.serial);
        Rewrite(m);
    }
};

class CFuzzIT : public IT::CITBase {
public:
    using CITBase::CITBase;
    void OnReqChecksum(const IT::CReqChecksum& m) override
    {
        Take(m.memory + m.selector + m.address + m.length);
        Rewrite(m);
    }
    void OnReqMemWrite(const IT::CReqMemWrite& m) override
    {
        Take(m.memory + m.selector + m.address + m.options);
        // The length comes from the message itself, so this checks that the reader kept it within
        // the received frame.
        TakeBlock(m.data, m.length);
        Rewrite(m);
    }
    void OnReqMemDump(const IT::CReqMemDump& m) override
    {
        Take(m.memory + m.selector + m.address + m.length);
        Rewrite(m);
    }
    void OnReqReset(const IT::CReqReset& m) override { Rewrite(m); }
    void OnReqErase(const IT::CReqErase& m) override { Take(m.memory + m.selector + m.block); Rewrite(m); }
    void OnReqXfrEnd(const IT::CReqXfrEnd& m) override { Take(m.checksum); Rewrite(m); }
    void OnReqXfrData(const IT::CReqXfrData& m) override
    {
        TakeBlock(m.data, m.length);
        Rewrite(m);
    }
    void OnReqXfrBegin(const IT::CReqXfrBegin& m) override
    {
        Take(m.memory + m.selector + m.address + m.size);
        Rewrite(m);
    }
    void OnQryInfo(const IT::CQryInfo& m) override { Rewrite(m); }
    void OnRpyChecksum(const IT::CRpyChecksum& m) override { Take(m.memory + m.checksum); Rewrite(m); }
    void OnAckMemWrite(const IT::CAckMemWrite& m) override { Take(m.status + m.written); Rewrite(m); }
    void OnAckMemDump(const IT::CAckMemDump& m) override
    {
        Take(m.status);
        TakeBlock(m.data, m.length);
        Rewrite(m);
    }
    void OnAckReset(const IT::CAckReset& m) override { Ack(m); }
    void OnAckErase(const IT::CAckErase& m) override { Ack(m); }
    void OnAckXfrEnd(const IT::CAckXfrEnd& m) override { Ack(m); }
    void OnAckXfrData(const IT::CAckXfrData& m) override { Ack(m); }
    void OnAckXfrBegin(const IT::CAckXfrBegin& m) override { Ack(m); }
    void OnRpyInfo(const IT::CRpyInfo& m) override
    {
        // Walks the entries themselves and takes count only as a value, so a count that disagrees
        // with the entries does not steer the loop.
        for (const IT::CRpyInfo::Table& table : m.tables) {
            Take(table.count);
            for (const auto& entry : table.entries)
                Take(entry[0] + entry[1] + entry[2]);
        }
        Rewrite(m);
    }

private:
    // Shared by the acknowledgements that carry just a status. Adding the message id makes equal
    // statuses of different acknowledgements count differently.
    template <class Msg>
    void Ack(const Msg& m)
    {
        Take(m.status + m.GetMessageId());
        Rewrite(m);
    }
};

class CFuzzUI : public UI::CUIBase {
public:
    using CUIBase::CUIBase;
    void OnReqProgress(const UI::CReqProgress& m) override
    {
        Take(m.item + m.flag + m.third + m.value);
        Rewrite(m);
    }
    void OnReqText(const UI::CReqText& m) override
    {
        Take(m.item + m.second + m.third);
        // Stops only at the terminator, so it relies on the reader having ended the text; a
        // missing terminator shows up as a read past the buffer.
        for (const char* c = m.text; *c != '\0'; ++c)
            Take(static_cast<std::uint8_t>(*c));
        Rewrite(m);
    }
    void OnQryInfo(const UI::CQryInfo& m) override { Rewrite(m); }
    void OnReqEnd(const UI::CReqEnd& m) override { Rewrite(m); }
    void OnReqBegin(const UI::CReqBegin& m) override { Rewrite(m); }
    void OnRpyInfo(const UI::CRpyInfo& m) override
    {
        Take(m.result + m.count);
        // Bounded by count alone: a count beyond the room in items would index outside it.
        for (std::uint32_t i = 0; i < m.count; ++i)
            Take(m.items[i][0] + m.items[i][1] + m.items[i][2]);
        Rewrite(m);
    }
    void OnAckEnd(const UI::CAckEnd& m) override { Take(m.result); Rewrite(m); }
    void OnAckBegin(const UI::CAckBegin& m) override { Take(m.result); Rewrite(m); }
};

// The port is declared first because the protocols take its address when they are built; it is
// also destroyed last. The two IT objects differ in their local revision and are registered per
// pass, not in the constructor.
struct Stack {
    CFuzzPort port;
    CFuzzCtrl ctrl{&port};
    CFuzzIT it{&port, IT::CITBase::kRevision};
    CFuzzIT itRevision0{&port, 0};
    CFuzzUI ui{&port};
    Stack()
    {
        port.Register(&ctrl);
        port.Register(&ui);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Built on the first input and reused for all later ones, which saves the setup but also
    // carries protocol state from input to input.
    static Stack stack;
    // Inputs above 65536 bytes are skipped, so the size in bits is at most 524288 and fits 32
    // bits.
    if (size > 0x10000)
        return 0;
    const auto bits = static_cast<std::uint32_t>(size * 8);
    // The fuzzer's input must not be changed, so the repair works on a copy.
    std::vector<std::uint8_t> repaired(data, data + size);
    // Shorter inputs cannot hold a whole frame and stay unrepaired; both Receive calls then see
    // the same bytes.
    if (size >= Port::CPortUSBBase::kMinFrameSize) {
        CMsgBuffer writer(repaired.data(), bits);
        // The length has to be written before the CRC is computed, since the CRC covers it. It
        // counts the whole frame, CRC included.
        writer.WriteU32(static_cast<std::uint32_t>(size));
        // The CRC takes the last 16 bits. For a frame of 24 bytes, bits is 192, the position 176,
        // and the CRC runs over the first 22 bytes.
        writer.SetPos(bits - 16);
        writer.WriteU16(Crc16(repaired.data(), size - 2, 0xFFFF));
    }
    int pass = 0;
    // The first pass pairs the plain form with kRevision, the second the 7-bit form with revision
    // 0.
    for (bool sevenBit : {false, true}) {
        stack.port.sevenBit = sevenBit;
        // The memory-write message changes shape with the local revision: try both.
        stack.port.Register(pass++ == 0 ? &stack.it : &stack.itRevision0);
        CMsgBuffer asReceived(data, bits);
        Take(static_cast<std::uint32_t>(stack.port.Receive(asReceived)));
        CMsgBuffer fixed(static_cast<const std::uint8_t*>(repaired.data()), bits);
        // This is the call that gets mutated bodies to the handlers; the one above mostly
        // exercises the rejection of bad frames.
        Take(static_cast<std::uint32_t>(stack.port.Receive(fixed)));
    }
    return 0;
}
