/*
 * Checks the framing of messages and the registry of protocols, using a recording port in place of
 * a real connection. A message writes its header, body and CRC into a buffer; the port then checks
 * size, CRC and protocol id before it hands the frame to the protocol in that slot. Counting
 * protocols record what reaches them, so a test can tell a rejected frame from a dropped or a
 * delivered one. Buffer sizes and positions are in bits, which is why byte counts are multiplied
 * or divided by 8.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "RecordingPort.h"
#include "core/MsgBase.h"
#include "core/ProtocolBase.h"
#include "core/ProtocolDummy.h"

using namespace Quorl::Port;
using QuorlTest::Bytes;
using QuorlTest::Hex;
using QuorlTest::ToHex;

namespace {

// A protocol of any id that counts what reaches it.
class CCountingProtocol : public CProtocolBase {
public:
    CCountingProtocol(CPortBase* port, std::uint32_t id, std::uint32_t revision = 0)
        : CProtocolBase(port, revision), m_id(id)
    {
    }
    std::uint32_t GetProtocolId() const override { return m_id; }
    void Receive(Quorl::CMsgBuffer& buffer, const CMsgHeader& header) override
    {
        ++frames;
        lastHeader = header;
        // Taken before anything is read from the body, so it shows where the port leaves the
        // buffer for a protocol: just behind the header.
        positionAtDispatch = buffer.GetPos();
    }
    void OnConnect() override { ++connects; }
    void OnDisconnect() override { ++disconnects; }
    void OnError(const CPortError& error) override { errors.push_back(error.code); }

    int frames = 0;
    int connects = 0;
    int disconnects = 0;
    std::vector<std::int32_t> errors;
    CMsgHeader lastHeader;
    std::uint32_t positionAtDispatch = 0;

private:
    std::uint32_t m_id;
};

// A message of id 5 carrying its bytes as they are: enough to frame any body.
class CRawMessage : public CMsgBase {
public:
    CRawMessage(CProtocolBase* protocol, Bytes body) : CMsgBase(protocol), m_body(std::move(body)) {}
    // The order is fixed: BeginWrite lays down the header, the body follows, and EndWrite closes
    // the frame with its length and CRC, which depend on all that was written before. Returns the
    // frame's size in bytes.
    std::uint32_t Write(Quorl::CMsgBuffer& buffer) override
    {
        BeginWrite(buffer, 5, nullptr);
        buffer.WriteBytes(m_body.data(), static_cast<std::uint32_t>(m_body.size()));
        EndWrite(buffer);
        return buffer.GetPos() / 8;
    }
    std::uint32_t Read(Quorl::CMsgBuffer& buffer) override { return buffer.GetPos() / 8; }

private:
    Bytes m_body;
};

// port is declared before ctrl because ctrl is built with its address. The destructor empties slot
// 7 while both still exist.
struct FramingFixture : ::testing::Test {
    QuorlTest::CRecordingPort port;
    CCountingProtocol ctrl{&port, 7};
    FramingFixture() { port.Register(&ctrl); }
    ~FramingFixture() override { port.Unregister(&ctrl); }

    Bytes Frame(const Bytes& body)
    {
        CRawMessage message(&ctrl, body);
        return QuorlTest::WriteFrame(message, 64);
    }
};

}  // namespace

TEST_F(FramingFixture, EmptyBody_GivesAn18ByteFrameWithItsLengthAndCrc)
{
    const Bytes frame = Frame({});
    // The CRC (polynomial 0x1021 from FFFF, most significant bit first) of the 16 bytes before
    // it, worked out bit by bit apart from the code under test.
    EXPECT_EQ(ToHex(frame), "00 00 00 12 00 00 00 07 00 00 00 00 00 00 00 05 17 76");

    ASSERT_EQ(port.Deliver(frame), 0);
    EXPECT_EQ(ctrl.frames, 1);
    EXPECT_EQ(ctrl.lastHeader.protocolId, 7u);
    EXPECT_EQ(ctrl.lastHeader.revision, 0u);
    EXPECT_EQ(ctrl.lastHeader.messageId, 5u);
    EXPECT_FALSE(ctrl.lastHeader.sevenBit);
    EXPECT_EQ(ctrl.lastHeader.bodyLength, 0u);
    // 128 bits are the 16 header bytes: length, protocol id, revision and message id, four bytes
    // each, most significant first.
    EXPECT_EQ(ctrl.positionAtDispatch, 128u);
}

TEST_F(FramingFixture, BeginWrite_ReportsThePlainForms)
{
    Bytes storage(32);
    Quorl::CMsgBuffer buffer(storage.data(), 32 * 8);
    // Starts as true so that the false expected below can only come from BeginWrite.
    bool sevenBit = true;
    CPortUSBBase& framing = port;
    framing.BeginWrite(&ctrl, buffer, 9, &sevenBit);
    EXPECT_FALSE(sevenBit);
    EXPECT_EQ(buffer.GetPos(), 128u);
    // The first four bytes are left out: they hold the length, which is settled only in EndWrite.
    EXPECT_EQ(ToHex(Bytes(storage.begin() + 4, storage.begin() + 16)), "00 00 00 07 00 00 00 00 00 00 00 09");
}

TEST_F(FramingFixture, AnyChangedByte_IsCaughtByLengthOrCrc)
{
    const Bytes frame = Frame(Hex("01 02 03 04 05"));
    // Stops before the two CRC bytes. A change in bytes 0 to 3 makes the length disagree with the
    // transfer, which is noticed first. Bytes 4 to 7 hold the protocol id, yet damage there must
    // report a CRC error, so the CRC has to be checked before the id is looked up.
    for (std::size_t i = 0; i + 2 < frame.size(); ++i) {
        for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
            Bytes damaged = frame;
            damaged[i] ^= flip;
            EXPECT_EQ(port.Deliver(damaged), i < 4 ? kBufferSizeError : kMessageCrcError) << i;
        }
    }
    Bytes badCrc = frame;
    badCrc.back() ^= 0x01;
    EXPECT_EQ(port.Deliver(badCrc), kMessageCrcError);
    EXPECT_EQ(ctrl.frames, 0);
}

TEST_F(FramingFixture, TransfersOfTheWrongSize_AreRejectedBeforeAnythingIsRead)
{
    const Bytes frame = Frame(Hex("01 02 03"));
    // Every length from nothing to one byte short of the frame, and one byte more.
    for (std::size_t n = 0; n <= frame.size() + 1; ++n) {
        if (n == frame.size())
            continue;
        // Exactly n bytes of storage, so ASan reports any read behind them.
        std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[n]);
        // The frame has 16 + 3 + 2 = 21 bytes. Its length field says 21 throughout, while n runs
        // from 0 to 22, and below 4 even that field is incomplete.
        std::copy(frame.begin(), frame.begin() + std::min(n, frame.size()), bytes.get());
        Quorl::CMsgBuffer buffer(bytes.get(), static_cast<std::uint32_t>(n * 8));
        EXPECT_EQ(port.Receive(buffer), kBufferSizeError) << n;
    }
    Quorl::CMsgBuffer empty(static_cast<const std::uint8_t*>(nullptr), 0);
    EXPECT_EQ(port.Receive(empty), kBufferSizeError);
    EXPECT_EQ(ctrl.frames, 0);
}

TEST_F(FramingFixture, ProtocolIdsFrom15Up_AreUnknown)
{
    // Slots run from 0 to 14, so 15 is the first id outside. The ids from 0x80000000 up would be
    // negative as signed numbers and slip past a signed comparison with 15.
    for (std::uint32_t id : {15u, 16u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        CCountingProtocol other(&port, id);
        CRawMessage message(&other, {});
        EXPECT_EQ(port.Deliver(QuorlTest::WriteFrame(message)), kUnknownProtocol) << id;
    }
}

TEST_F(FramingFixture, RejectedFrames_LeaveTheRecordedHeaderAsItWas)
{
    ASSERT_EQ(port.Deliver(Frame(Hex("AA"))), 0);
    // Both rejected frames differ from the good one in what a header would record: this one in id
    // and revision, the next in its body length of 2 instead of 1.
    CCountingProtocol unknown(&port, 15, 3);
    CRawMessage message(&unknown, {});
    ASSERT_EQ(port.Deliver(QuorlTest::WriteFrame(message)), kUnknownProtocol);
    Bytes bad = Frame(Hex("AA BB"));
    bad.back() ^= 1;
    ASSERT_EQ(port.Deliver(bad), kMessageCrcError);

    EXPECT_EQ(port.GetLastHeader().protocolId, 7u);
    EXPECT_EQ(port.GetLastHeader().bodyLength, 1u);
    CMsgHeader copy;
    Bytes storage(4);
    Quorl::CMsgBuffer buffer(storage.data(), 32);
    // The buffer holds four zero bytes, so a body length of 1 can only come from the header
    // recorded at the last accepted frame, not from parsing the buffer.
    port.BeginRead(&ctrl, buffer, 0, &copy);
    EXPECT_EQ(copy.bodyLength, 1u);
    port.BeginRead(&ctrl, buffer, 0, nullptr);  // no place for the header: nothing happens
}

TEST_F(FramingFixture, FrameForAFreeSlot_IsDroppedWithoutError)
{
    // Id 3 is within range but nobody has registered for it. Unlike an id from 15 up, this counts
    // as success with result 0, and the frame reaches no one.
    CCountingProtocol unregistered(&port, 3);
    CRawMessage message(&unregistered, Hex("01"));
    EXPECT_EQ(port.Deliver(QuorlTest::WriteFrame(message)), 0);
    EXPECT_EQ(unregistered.frames, 0);
    EXPECT_EQ(ctrl.frames, 0);
}

TEST_F(FramingFixture, EndWrite_CountsTheCrcInTheLengthAndEndsBehindIt)
{
    // The 0xEE filling reveals a write past the end: the frame takes 16 + 10 + 2 = 28 bytes
    // (0x1C), so byte 28 is the first that must keep it.
    Bytes storage(64, 0xEE);
    Quorl::CMsgBuffer buffer(storage.data(), 64 * 8);
    CRawMessage message(&ctrl, Bytes(10, 0x11));
    EXPECT_EQ(message.Write(buffer), 28u);
    EXPECT_EQ(buffer.GetPos(), 28u * 8);
    EXPECT_EQ(ToHex(Bytes(storage.begin(), storage.begin() + 4)), "00 00 00 1C");
    EXPECT_EQ(storage[28], 0xEE);
    CPortUSBBase& framing = port;
    EXPECT_EQ(framing.GetHeaderSize(), 16u);
    EXPECT_EQ(framing.GetTrailerSize(), 2u);
    EXPECT_EQ(framing.GetPortInfo(), 0u);
}

TEST(Registry, SlotsStartOnThePlaceholderAndFollowRegistration)
{
    QuorlTest::CRecordingPort port;
    CCountingProtocol first(&port, 2);
    CCountingProtocol second(&port, 2);
    // A free slot holds the shared CProtocolDummy instance, so the port has something to call
    // there.
    EXPECT_TRUE(port.IsRegistered(&CProtocolDummy::Instance()));
    EXPECT_FALSE(port.IsRegistered(&first));

    port.Register(&first);
    EXPECT_TRUE(port.IsRegistered(&first));
    port.Register(&second);  // replaces without notice
    EXPECT_FALSE(port.IsRegistered(&first));
    EXPECT_TRUE(port.IsRegistered(&second));
    // Only the id selects the slot. A replaced protocol that unregisters late therefore removes
    // its successor as well.
    port.Unregister(&first);  // clears the slot, whoever is in it
    EXPECT_FALSE(port.IsRegistered(&second));

    // An id beyond the last slot is ignored by Register(), without a report to the caller;
    // IsRegistered() is the way to find out.
    CCountingProtocol outOfRange(&port, 15);
    port.Register(&outOfRange);
    EXPECT_FALSE(port.IsRegistered(&outOfRange));
}

TEST(Registry, Notifications_ReachEveryRegisteredProtocolOnce)
{
    QuorlTest::CRecordingPort port;
    // The first slot, one in between and the last, so that a loop over the slots that starts late
    // or ends early is noticed.
    CCountingProtocol p0(&port, 0), p7(&port, 7), p14(&port, 14);
    for (CCountingProtocol* p : {&p0, &p7, &p14})
        port.Register(p);

    port.NotifyConnect();
    port.NotifyError({13, 5});
    port.NotifyDisconnect();
    for (CCountingProtocol* p : {&p0, &p7, &p14}) {
        EXPECT_EQ(p->connects, 1);
        EXPECT_EQ(p->disconnects, 1);
        // Comparing the whole list proves both the code and that it arrived exactly once.
        EXPECT_EQ(p->errors, std::vector<std::int32_t>{13});
    }
}

TEST(Registry, ErrorTexts_FramingCodesThenTheConcretePort)
{
    QuorlTest::CRecordingPort port;
    CCountingProtocol protocol(&port, 6);
    // Codes 1 to 7 have fixed framing texts. Other codes go to the concrete port, which here
    // prints the code and the error's second value, so {13, 9} reads "port error 13/9".
    const std::pair<std::int32_t, const char*> cases[] = {
        {1, "Port failure"},      {2, "Message CRC error"}, {3, "Buffer size error"},
        {4, "Unknown protocol"},  {5, "Unregistered protocol"}, {6, "Send failed"},
        {7, "Unknown message"},   {13, "port error 13/9"},  {8, "port error 8/9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(port.GetErrorText({c.first, 9}), c.second);
        // A protocol passes the question on to its port, so both must answer alike. The
        // placeholder below has no text even for code 3, which a port does name.
        EXPECT_EQ(protocol.GetErrorText({c.first, 9}), c.second);
    }
    EXPECT_EQ(CProtocolDummy::Instance().GetErrorText({3, 0}), "");
}

TEST(Registry, ProtocolSend_GoesThroughItsPort)
{
    QuorlTest::CRecordingPort port;
    CCountingProtocol protocol(&port, 6, 1);
    Bytes storage(32);
    Quorl::CMsgBuffer buffer(storage.data(), 32 * 8);
    CRawMessage message(&protocol, Hex("42"));
    message.Write(buffer);
    EXPECT_EQ(protocol.Send(buffer), 0);
    ASSERT_EQ(port.sent.size(), 1u);
    // 16 header bytes, one body byte and two for the CRC: only the written part of the 32-byte
    // storage is sent. Byte 11 is the lowest byte of the revision, which takes up bytes 8 to 11.
    EXPECT_EQ(port.sent[0].size(), 19u);
    EXPECT_EQ(port.sent[0][11], 1);  // the protocol's revision

    // The placeholder has nowhere to send to and reports -1. Its id of 0 is also a valid slot
    // number, so the id alone does not tell it from a real protocol.
    EXPECT_EQ(CProtocolDummy::Instance().Send(buffer), -1);
    EXPECT_EQ(CProtocolDummy::Instance().GetProtocolId(), 0u);
}
