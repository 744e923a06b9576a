/*
 * Turns protocol messages into byte frames, and frames back into one line of text. The functions
 * in Frames pick a message class with its protocol id and revision; Build fills in the fields,
 * writes the message through a throwaway port and protocol, and cuts the buffer to the bytes
 * written. Describe goes the other way: it registers one decoder per protocol with a port of its
 * own and lets that port dispatch the frame to a handler, which prints into a stream the decoders
 * share. Nothing is kept from one call to the next.
 */
#include "Frames.h"

#include <cstdio>
#include <sstream>

#include "core/Checksum.h"
#include "core/PortUSBBase.h"
#include "protocol/ctrl/CtrlBase.h"
#include "protocol/it/ITBase.h"
#include "protocol/ui/UIBase.h"

namespace TestSupport {

namespace Ctrl = Quorl::Protocol::Ctrl;
namespace IT = Quorl::Protocol::IT;
namespace UI = Quorl::Protocol::UI;
using Quorl::CMsgBuffer;
using Quorl::Port::CMsgHeader;
using Quorl::Port::CPortError;
using Quorl::Port::CProtocolBase;

namespace {

// The framing alone: writes and checks frames, transfers nothing.
class CCodecPort : public Quorl::Port::CPortUSBBase
{
public:
    void SendSync(CProtocolBase*, CMsgBuffer&) override {}
    // Build only writes and Describe only receives, and neither needs a frame to leave this port,
    // so the sending overrides do nothing and give -1 instead of a write id.
    std::int32_t Send(CProtocolBase*, CMsgBuffer&) override { return -1; }
    void SendRawSync(CProtocolBase*, CMsgBuffer&) override {}
    std::int32_t SendRaw(CProtocolBase*, CMsgBuffer&) override { return -1; }
    void Purge() override {}
    std::string GetPortErrorText(const CPortError&) const override { return {}; }
};

// A protocol of any id and revision, only to write messages with.
class CWriterProtocol : public CProtocolBase
{
public:
    // The base class takes only the port and the revision; the id reaches it through the
    // GetProtocolId override. m_id is set after the base constructor has run, so the id can be
    // asked for only from then on.
    CWriterProtocol(Quorl::Port::CPortBase* port, std::uint32_t id, std::uint32_t revision)
        : CProtocolBase(port, revision), m_id(id)
    {
    }
    void Receive(CMsgBuffer&, const CMsgHeader&) override {}
    std::uint32_t GetProtocolId() const override { return m_id; }

private:
    std::uint32_t m_id;
};

// The message is constructed, filled and only then written, so a field that the fill leaves alone
// goes out as the constructor set it. Port, protocol and message live for this call only; the
// returned bytes do not depend on them.
template <class Msg, class Fill>
Frame Build(std::uint32_t protocolId, std::uint32_t revision, Fill fill)
{
    CCodecPort port;
    CWriterProtocol protocol(&port, protocolId, revision);
    // Room enough for a data request with 65536 bytes of data, which takes 65558 bytes in all.
    Frame bytes(70000);
    // The buffer's size is given in bits: 70000 bytes are 560000 bits.
    CMsgBuffer buffer(bytes.data(), static_cast<std::uint32_t>(bytes.size() * 8));
    Msg message(&protocol);
    fill(message);
    // Write gives the length in bytes, and the resize drops the unused tail. Without it each frame
    // would keep 70000 bytes, and a frame really sent could not equal an expected one.
    bytes.resize(message.Write(buffer));
    return bytes;
}

// For messages with no field to set: the fill does nothing, so the frame holds the message as
// constructed.
template <class Msg>
Frame BuildEmpty(std::uint32_t protocolId, std::uint32_t revision)
{
    return Build<Msg>(protocolId, revision, [](Msg&) {});
}

// The ids and revisions come from the protocol base classes, so the frames follow a change made
// there.
constexpr std::uint32_t kCtrl = Ctrl::CCtrlBase::kProtocolId;
constexpr std::uint32_t kCtrlRev = Ctrl::CCtrlBase::kRevision;
constexpr std::uint32_t kIT = IT::CITBase::kProtocolId;
constexpr std::uint32_t kITRev = IT::CITBase::kRevision;
constexpr std::uint32_t kUI = UI::CUIBase::kProtocolId;
constexpr std::uint32_t kUIRev = UI::CUIBase::kRevision;

// Decoders: every handler of both sides writes what it got.
class CCtrlDecoder : public Ctrl::CCtrlBase
{
public:
    CCtrlDecoder(Quorl::Port::CPortBase* port, std::ostringstream& out) : CCtrlBase(port), m_out(out) {}
    void OnReqSetSerial(const Ctrl::CReqSetSerial& m) override { m_out << "Ctrl.ReqSetSerial serial=" << m.serial; }
    void OnQryVersionSpec(const Ctrl::CQryVersionSpec& m) override { m_out << "Ctrl.QryVersionSpec imageType=" << m.imageType; }
    void OnReqBoot(const Ctrl::CReqBoot& m) override { m_out << "Ctrl.ReqBoot address=" << m.address; }
    void OnReqReboot(const Ctrl::CReqReboot& m) override { m_out << "Ctrl.ReqReboot mode=" << m.mode; }
    void OnQryProtocol(const Ctrl::CQryProtocol&) override { m_out << "Ctrl.QryProtocol"; }
    void OnQryVersion(const Ctrl::CQryVersion&) override { m_out << "Ctrl.QryVersion"; }
    void OnAckSetSerial(const Ctrl::CAckSetSerial& m) override { m_out << "Ctrl.AckSetSerial result=" << m.result; }
    void OnRpyVersionSpec(const Ctrl::CRpyVersionSpec& m) override
    {
        m_out << "Ctrl.RpyVersionSpec result=" << m.result << " version=" << m.version << " build=" << m.build;
    }
    void OnRpyProtocol(const Ctrl::CRpyProtocol& m) override
    {
        m_out << "Ctrl.RpyProtocol";
        // Walks the ids in ascending order and prints only the supported ones, so the text does
        // not depend on the order in which they were offered: revision 1 of protocols 6 and 2
        // gives "Ctrl.RpyProtocol 2/1 6/1".
        for (std::uint32_t id = 0; id < Ctrl::CRpyProtocol::kProtocols; ++id)
            if (m.IsSupported(id))
                m_out << ' ' << id << '/' << m.GetRevision(id);
    }
    void OnRpyVersion(const Ctrl::CRpyVersion& m) override { m_out << "Ctrl.RpyVersion imageType=" << m.imageType; }

private:
    // Borrowed from Describe, which declares the stream before the decoders so that it outlives
    // them.
    std::ostringstream& m_out;
};

class CITDecoder : public IT::CITBase
{
public:
    // Unlike the other two decoders, this one hands its base a revision, the same one the IT
    // frames are built with.
    CITDecoder(Quorl::Port::CPortBase* port, std::ostringstream& out) : CITBase(port, kITRev), m_out(out) {}
    void OnReqChecksum(const IT::CReqChecksum&) override { m_out << "IT.ReqChecksum"; }
    void OnReqMemWrite(const IT::CReqMemWrite&) override { m_out << "IT.ReqMemWrite"; }
    void OnReqMemDump(const IT::CReqMemDump&) override { m_out << "IT.ReqMemDump"; }
    void OnReqReset(const IT::CReqReset&) override { m_out << "IT.ReqReset"; }
    void OnReqErase(const IT::CReqErase& m) override
    {
        m_out << "IT.ReqErase memory=" << m.memory << " selector=" << m.selector << " block=" << m.block;
    }
    void OnReqXfrEnd(const IT::CReqXfrEnd& m) override { m_out << "IT.ReqXfrEnd checksum=" << m.checksum; }
    void OnReqXfrData(const IT::CReqXfrData& m) override
    {
        // Prints a sum in place of the data, which keeps the line short for a large chunk. The
        // stream writes it in decimal: the bytes of "abc" add up to 0x126 and show as 294.
        m_out << "IT.ReqXfrData length=" << m.length << " sum16=" << Quorl::Sum16(m.data, m.length, 0);
    }
    void OnReqXfrBegin(const IT::CReqXfrBegin& m) override
    {
        m_out << "IT.ReqXfrBegin memory=" << m.memory << " selector=" << m.selector
              << " address=" << m.address << " size=" << m.size;
    }
    void OnQryInfo(const IT::CQryInfo&) override { m_out << "IT.QryInfo"; }
    void OnRpyChecksum(const IT::CRpyChecksum&) override { m_out << "IT.RpyChecksum"; }
    void OnAckMemWrite(const IT::CAckMemWrite&) override { m_out << "IT.AckMemWrite"; }
    void OnAckMemDump(const IT::CAckMemDump&) override { m_out << "IT.AckMemDump"; }
    void OnAckReset(const IT::CAckReset& m) override { m_out << "IT.AckReset status=" << m.status; }
    void OnAckErase(const IT::CAckErase& m) override { m_out << "IT.AckErase status=" << m.status; }
    void OnAckXfrEnd(const IT::CAckXfrEnd& m) override { m_out << "IT.AckXfrEnd status=" << m.status; }
    void OnAckXfrData(const IT::CAckXfrData& m) override { m_out << "IT.AckXfrData status=" << m.status; }
    void OnAckXfrBegin(const IT::CAckXfrBegin& m) override { m_out << "IT.AckXfrBegin status=" << m.status; }
    void OnRpyInfo(const IT::CRpyInfo& m) override
    {
        m_out << "IT.RpyInfo count=" << m.tables[0].count;
        // An empty table has no first entry to print, so the line then ends after "count=0". Of a
        // longer table only the first entry is shown, without its area size.
        if (m.tables[0].count > 0)
            m_out << " address=" << m.tables[0].entries[0][0] << " blockSize=" << m.tables[0].entries[0][2];
    }

private:
    std::ostringstream& m_out;
};

class CUIDecoder : public UI::CUIBase
{
public:
    CUIDecoder(Quorl::Port::CPortBase* port, std::ostringstream& out) : CUIBase(port), m_out(out) {}
    void OnReqProgress(const UI::CReqProgress& m) override
    {
        m_out << "UI.ReqProgress item=" << m.item << " flag=" << m.flag << " value=" << m.value;
    }
    void OnReqText(const UI::CReqText& m) override { m_out << "UI.ReqText item=" << m.item << " \"" << m.text << '"'; }
    void OnQryInfo(const UI::CQryInfo&) override { m_out << "UI.QryInfo"; }
    void OnReqEnd(const UI::CReqEnd&) override { m_out << "UI.ReqEnd"; }
    void OnReqBegin(const UI::CReqBegin&) override { m_out << "UI.ReqBegin"; }
    void OnRpyInfo(const UI::CRpyInfo& m) override { m_out << "UI.RpyInfo result=" << m.result << " count=" << m.count; }
    void OnAckEnd(const UI::CAckEnd& m) override { m_out << "UI.AckEnd result=" << m.result; }
    void OnAckBegin(const UI::CAckBegin& m) override { m_out << "UI.AckBegin result=" << m.result; }

private:
    std::ostringstream& m_out;
};

}  // namespace

// The space goes before each pair except the first, so the text has no blank at either end. With a
// limit of 2, the bytes 0A 0B 0C give "0A 0B ... (3 bytes)"; a frame of exactly the limit gets no
// suffix.
std::string Hex(const Frame& frame, std::size_t limit)
{
    std::string text;
    // A space, two digits and the closing null fill the four characters exactly.
    char byte[4];
    for (std::size_t i = 0; i < frame.size() && i < limit; ++i)
    {
        std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", frame[i]);
        text += byte;
    }
    if (frame.size() > limit)
        text += " ... (" + std::to_string(frame.size()) + " bytes)";
    return text;
}

// Receive runs the matching handler before it returns, so the text is complete by the end of the
// call. Tests compare these lines, or look for a prefix such as "IT.ReqXfrData" and for the value
// after the last "=", so a change to a handler's wording or field order reaches them.
std::string Describe(const std::uint8_t* data, std::size_t size)
{
    std::ostringstream out;
    CCodecPort port;
    CCtrlDecoder ctrl(&port, out);
    CITDecoder it(&port, out);
    CUIDecoder ui(&port, out);
    // The port can pass a frame only to a protocol registered with it, so a further protocol needs
    // its decoder added here.
    port.Register(&ctrl);
    port.Register(&it);
    port.Register(&ui);
    CMsgBuffer buffer(data, static_cast<std::uint32_t>(size * 8));
    const std::int32_t error = port.Receive(buffer);
    // An error is reported by its number. A frame that was received without an error but made no
    // handler print anything is called unknown.
    if (error != 0)
        out << "framing error " << error;
    else if (out.str().empty())
        out << "unknown frame";
    return out.str();
}

namespace Frames {

Frame QryVersion() { return BuildEmpty<Ctrl::CQryVersion>(kCtrl, kCtrlRev); }
Frame QryProtocol() { return BuildEmpty<Ctrl::CQryProtocol>(kCtrl, kCtrlRev); }

Frame QryVersionSpec(std::uint32_t imageType)
{
    return Build<Ctrl::CQryVersionSpec>(kCtrl, kCtrlRev, [&](auto& m) { m.imageType = imageType; });
}

Frame ReqReboot(std::uint32_t mode)
{
    return Build<Ctrl::CReqReboot>(kCtrl, kCtrlRev, [&](auto& m) { m.mode = mode; });
}

Frame RpyVersion(std::uint32_t imageType)
{
    return Build<Ctrl::CRpyVersion>(kCtrl, kCtrlRev, [&](auto& m) { m.imageType = imageType; });
}

Frame RpyVersionSpec(std::uint32_t result, std::uint16_t version, std::uint16_t build)
{
    return Build<Ctrl::CRpyVersionSpec>(kCtrl, kCtrlRev, [&](auto& m) {
        m.result = result;
        m.version = version;
        m.build = build;
    });
}

Frame RpyProtocol(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& protocols)
{
    // The protocol id itself is the index into both arrays. When an id is listed twice, the later
    // revision wins.
    return Build<Ctrl::CRpyProtocol>(kCtrl, kCtrlRev, [&](auto& m) {
        for (const auto& [id, revision] : protocols)
        {
            m.supported[id] = true;
            m.revision[id] = revision;
        }
    });
}

Frame ITQryInfo() { return BuildEmpty<IT::CQryInfo>(kIT, kITRev); }

Frame ReqErase(std::uint32_t block)
{
    // Only the block is set; memory and selector go out as the message's constructor left them.
    return Build<IT::CReqErase>(kIT, kITRev, [&](auto& m) { m.block = block; });
}

Frame ReqXfrBegin(std::uint32_t address, std::uint32_t size)
{
    return Build<IT::CReqXfrBegin>(kIT, kITRev, [&](auto& m) {
        m.address = address;
        m.size = size;
    });
}

Frame ReqXfrData(const std::uint8_t* data, std::uint32_t length)
{
    // The message gets only a pointer, but Build writes the frame before it returns, so the data
    // has to stay valid just for this call.
    return Build<IT::CReqXfrData>(kIT, kITRev, [&](auto& m) {
        m.length = length;
        m.data = data;
    });
}

Frame ReqXfrEnd(std::uint16_t checksum)
{
    return Build<IT::CReqXfrEnd>(kIT, kITRev, [&](auto& m) { m.checksum = checksum; });
}

// The arguments come in another order than the entry's values: an entry holds address, area size
// and block size. All entries of the table are alike, and with 0 entries the reply describes no
// memory at all.
Frame ITRpyInfo(std::uint32_t address, std::uint32_t blockSize, std::uint32_t entries, std::uint32_t areaSize)
{
    return Build<IT::CRpyInfo>(kIT, kITRev, [&](auto& m) {
        m.tables[0].count = entries;
        // The count sent is the one asked for, while the filling stops at the capacity of the
        // table.
        for (std::uint32_t i = 0; i < entries && i < IT::CRpyInfo::kMaxEntries; ++i)
        {
            m.tables[0].entries[i][0] = address;
            m.tables[0].entries[i][1] = areaSize;
            m.tables[0].entries[i][2] = blockSize;
        }
    });
}

// The IT acknowledgements used here differ in class but share a status field, so one template
// builds them.
template <class Ack>
Frame BuildAck(std::uint32_t status)
{
    return Build<Ack>(kIT, kITRev, [&](auto& m) { m.status = status; });
}

Frame AckErase(std::uint32_t status) { return BuildAck<IT::CAckErase>(status); }
Frame AckXfrBegin(std::uint32_t status) { return BuildAck<IT::CAckXfrBegin>(status); }
Frame AckXfrData(std::uint32_t status) { return BuildAck<IT::CAckXfrData>(status); }
Frame AckXfrEnd(std::uint32_t status) { return BuildAck<IT::CAckXfrEnd>(status); }
Frame AckReset(std::uint32_t status) { return BuildAck<IT::CAckReset>(status); }

Frame UIQryInfo() { return BuildEmpty<UI::CQryInfo>(kUI, kUIRev); }
Frame UIReqBegin() { return BuildEmpty<UI::CReqBegin>(kUI, kUIRev); }
Frame UIReqEnd() { return BuildEmpty<UI::CReqEnd>(kUI, kUIRev); }

Frame UIReqText(const std::string& text)
{
    // The text is passed as a C string, so it ends at the first null character.
    return Build<UI::CReqText>(kUI, kUIRev, [&](auto& m) { m.SetText(text.c_str()); });
}

Frame UIReqProgress(std::uint32_t flag, std::uint32_t value)
{
    // The item is not a parameter and keeps the value from the message's constructor.
    return Build<UI::CReqProgress>(kUI, kUIRev, [&](auto& m) {
        m.flag = flag;
        m.value = value;
    });
}

Frame UIRpyInfo(std::uint32_t result, const std::vector<std::vector<std::uint32_t>>& items)
{
    return Build<UI::CRpyInfo>(kUI, kUIRev, [&](auto& m) {
        m.result = result;
        m.count = static_cast<std::uint32_t>(items.size());
        // Copies at most three values per item and no more items than the message can hold. A
        // value missing from a short item stays as constructed, while the count is still the full
        // size of the list.
        for (std::size_t i = 0; i < items.size() && i < UI::CRpyInfo::kMaxItems; ++i)
            for (std::size_t v = 0; v < 3 && v < items[i].size(); ++v)
                m.items[i][v] = items[i][v];
    });
}

Frame UIAckBegin(std::uint32_t result)
{
    return Build<UI::CAckBegin>(kUI, kUIRev, [&](auto& m) { m.result = result; });
}

Frame UIAckEnd(std::uint32_t result)
{
    return Build<UI::CAckEnd>(kUI, kUIRev, [&](auto& m) { m.result = result; });
}

}  // namespace Frames
}  // namespace TestSupport
