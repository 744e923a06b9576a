/*
 * Exercises protocol 2, some of whose messages carry memory blocks, by writing messages to frame
 * bytes and delivering frames through a port to a recorder that handles both directions. Block
 * messages hold a pointer and a length instead of the bytes: when writing, the pointer names the
 * test's own array; when reading, it points into the delivered frame. The block handlers therefore
 * copy the bytes before they return. The tests cover fixed frames, announced lengths and counts
 * that exceed what is present, the revisions that are accepted, and how the local revision changes
 * a body.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "RecordingPort.h"
#include "protocol/it/ITBase.h"

using namespace Quorl::Protocol::IT;
using QuorlTest::Bytes;
using QuorlTest::Hex;
using QuorlTest::ToHex;
using QuorlTest::WithCrc;

namespace {

// Both sides' handlers, each recording its name and a copy of the message.
class ITRecorder : public CITBase {
public:
    using CITBase::CITBase;
    std::vector<std::string> calls;
    std::optional<CRpyInfo> rpyInfo;
    std::optional<CReqXfrBegin> reqXfrBegin;
    // The kept copy is good for its scalar fields; its data pointer refers to the frame and must
    // not be followed once that frame is gone.
    std::optional<CReqXfrData> reqXfrData;
    std::optional<CReqXfrEnd> reqXfrEnd;
    std::optional<CReqErase> reqErase;
    std::optional<CAckErase> ackErase;
    std::optional<CReqChecksum> reqChecksum;
    std::optional<CRpyChecksum> rpyChecksum;
    std::optional<CReqMemDump> reqMemDump;
    std::optional<CAckMemDump> ackMemDump;
    std::optional<CReqMemWrite> reqMemWrite;
    std::optional<CAckMemWrite> ackMemWrite;
    Bytes blockSeen;  // the bytes behind data, copied during the dispatch

    void OnReqChecksum(const CReqChecksum& m) override { Note("OnReqChecksum"); reqChecksum = m; }
    void OnReqMemWrite(const CReqMemWrite& m) override
    {
        Note("OnReqMemWrite");
        reqMemWrite = m;
        // Reads length bytes straight from the frame, so it depends on the reader having cut an
        // excessive length. A length of 0 gives an empty range and drops the old bytes.
        blockSeen.assign(m.data, m.data + m.length);
    }
    void OnReqMemDump(const CReqMemDump& m) override { Note("OnReqMemDump"); reqMemDump = m; }
    void OnReqReset(const CReqReset&) override { Note("OnReqReset"); }
    void OnReqErase(const CReqErase& m) override { Note("OnReqErase"); reqErase = m; }
    void OnReqXfrEnd(const CReqXfrEnd& m) override { Note("OnReqXfrEnd"); reqXfrEnd = m; }
    void OnReqXfrData(const CReqXfrData& m) override
    {
        Note("OnReqXfrData");
        reqXfrData = m;
        blockSeen.assign(m.data, m.data + m.length);
    }
    void OnReqXfrBegin(const CReqXfrBegin& m) override { Note("OnReqXfrBegin"); reqXfrBegin = m; }
    void OnQryInfo(const CQryInfo&) override { Note("OnQryInfo"); }
    void OnRpyChecksum(const CRpyChecksum& m) override { Note("OnRpyChecksum"); rpyChecksum = m; }
    void OnAckMemWrite(const CAckMemWrite& m) override { Note("OnAckMemWrite"); ackMemWrite = m; }
    void OnAckMemDump(const CAckMemDump& m) override
    {
        Note("OnAckMemDump");
        ackMemDump = m;
        blockSeen.assign(m.data, m.data + m.length);
    }
    void OnAckReset(const CAckReset&) override { Note("OnAckReset"); }
    void OnAckErase(const CAckErase& m) override { Note("OnAckErase"); ackErase = m; }
    void OnAckXfrEnd(const CAckXfrEnd&) override { Note("OnAckXfrEnd"); }
    void OnAckXfrData(const CAckXfrData&) override { Note("OnAckXfrData"); }
    void OnAckXfrBegin(const CAckXfrBegin&) override { Note("OnAckXfrBegin"); }
    void OnRpyInfo(const CRpyInfo& m) override { Note("OnRpyInfo"); rpyInfo = m; }

private:
    void Note(const char* name) { calls.emplace_back(name); }
};

// The second constructor argument is the local protocol revision; with 1, the header word after
// the protocol number is written as 00 00 00 01. The port must be declared first, since the
// recorder is built with its address.
struct ITFixture : ::testing::Test {
    QuorlTest::CRecordingPort port;
    ITRecorder it{&port, 1};
    ITFixture() { port.Register(&it); }
    ~ITFixture() override { port.Unregister(&it); }
};

// There is no terminator, as the length travels separately. The three codes sum to 97 + 98 + 99 =
// 294, the checksum that ReqXfrEndSum294 sends.
const std::uint8_t kAbc[] = {'a', 'b', 'c'};

struct FrameCase {
    const char* name;
    std::function<Bytes(CITBase*)> write;
    const char* frame;  // expected bytes, or null where only the dispatch is checked
    const char* handler;
};

template <class Msg>
Bytes Plain(CITBase* p)
{
    Msg m(p);
    return QuorlTest::WriteFrame(m);
}

// Fixed bytes catch a change of layout made alike in writer and reader, which a round trip would
// miss. In ReqXfrEndSum294 the 16-bit checksum 294 is 01 26. Rows with a null frame still prove
// that the message id written is the one dispatched.
const FrameCase kFrames[] = {
    {"QryInfo", Plain<CQryInfo>, "00 00 00 12 00 00 00 02 00 00 00 01 00 00 00 00 9A 4E", "OnQryInfo"},
    {"ReqEraseBlock5", [](CITBase* p) { CReqErase m(p); m.block = 5; return QuorlTest::WriteFrame(m); },
     "00 00 00 1A 00 00 00 02 00 00 00 01 00 00 00 08 00 00 00 00 00 00 00 05 08 01", "OnReqErase"},
    {"ReqXfrBegin", [](CITBase* p) {
         // The address 0x10000 is sent as 00 01 00 00 and the size 100000 as 00 01 86 A0, behind
         // four zero bytes; 18 + 12 gives the total 0x1E.
         CReqXfrBegin m(p); m.address = 0x10000; m.size = 100000; return QuorlTest::WriteFrame(m); },
     "00 00 00 1E 00 00 00 02 00 00 00 01 00 00 00 02 00 00 00 00 00 01 00 00 00 01 86 A0 9D 4C",
     "OnReqXfrBegin"},
    {"ReqXfrDataAbc", [](CITBase* p) {
         // The four-byte length comes before the characters, so the block starts at offset 20 and
         // the total is 18 + 4 + 3 = 25, or 0x19.
         CReqXfrData m(p); m.length = 3; m.data = kAbc; return QuorlTest::WriteFrame(m); },
     "00 00 00 19 00 00 00 02 00 00 00 01 00 00 00 04 00 00 00 03 61 62 63 6F 74", "OnReqXfrData"},
    {"ReqXfrEndSum294", [](CITBase* p) { CReqXfrEnd m(p); m.checksum = 294; return QuorlTest::WriteFrame(m); },
     "00 00 00 14 00 00 00 02 00 00 00 01 00 00 00 06 01 26 4D 74", "OnReqXfrEnd"},
    {"AckEraseOk", Plain<CAckErase>, "00 00 00 14 00 00 00 02 00 00 00 01 00 00 00 09 00 00 16 D0", "OnAckErase"},
    {"RpyInfo", Plain<CRpyInfo>, nullptr, "OnRpyInfo"},
    {"AckXfrBegin", Plain<CAckXfrBegin>, nullptr, "OnAckXfrBegin"},
    {"AckXfrData", Plain<CAckXfrData>, nullptr, "OnAckXfrData"},
    {"AckXfrEnd", Plain<CAckXfrEnd>, nullptr, "OnAckXfrEnd"},
    {"ReqReset", Plain<CReqReset>, nullptr, "OnReqReset"},
    {"AckReset", Plain<CAckReset>, nullptr, "OnAckReset"},
    {"ReqChecksum", Plain<CReqChecksum>, nullptr, "OnReqChecksum"},
    {"RpyChecksum", Plain<CRpyChecksum>, nullptr, "OnRpyChecksum"},
    {"ReqMemDump", Plain<CReqMemDump>, nullptr, "OnReqMemDump"},
    {"AckMemDump", Plain<CAckMemDump>, nullptr, "OnAckMemDump"},
    {"ReqMemWrite", Plain<CReqMemWrite>, nullptr, "OnReqMemWrite"},
    {"AckMemWrite", Plain<CAckMemWrite>, nullptr, "OnAckMemWrite"},
};

}  // namespace

TEST_F(ITFixture, Messages_WriteTheKnownFramesAndDispatchToTheirHandlers)
{
    for (const FrameCase& c : kFrames) {
        SCOPED_TRACE(c.name);
        const Bytes frame = c.write(&it);
        if (c.frame != nullptr) {
            EXPECT_EQ(ToHex(frame), ToHex(Hex(c.frame)));
        }
        it.calls.clear();
        EXPECT_EQ(port.Deliver(frame), 0);
        EXPECT_EQ(it.calls, std::vector<std::string>{c.handler});
    }
}

TEST_F(ITFixture, ReqXfrData_PointsIntoTheReceivedFrameAtOffset20)
{
    const Bytes frame = Hex("00 00 00 19 00 00 00 02 00 00 00 01 00 00 00 04 00 00 00 03 61 62 63 6F 74");
    const std::uint8_t* seen = nullptr;
    struct Probe : ITRecorder {
        using ITRecorder::ITRecorder;
        // Must be set before a frame is delivered, as the handler stores the block's address
        // through it.
        const std::uint8_t** out = nullptr;
        void OnReqXfrData(const CReqXfrData& m) override { *out = m.data; }
    } probe(&port, 1);
    probe.out = &seen;
    port.Register(&probe);
    ASSERT_EQ(port.Deliver(frame), 0);
    // The probe is a local object and the port belongs to the fixture, so the port has to let go
    // of it before this test returns.
    port.Unregister(&probe);
    // The 16 header bytes and the 4-byte length precede the block. Equal addresses show that the
    // reader hands out a view of the frame and makes no copy.
    EXPECT_EQ(seen, frame.data() + 20);
}

TEST_F(ITFixture, BlockLengthPastTheFrame_IsCutToTheBytesBeforeTheCrc)
{
    struct Case {
        const char* name;
        const char* frameWithoutCrc;
        std::uint32_t length;
        const char* bytes;
    };
    // The limit is the start of the CRC, not the end of the frame: XfrDataClaims1000 announces
    // 0x3E8 bytes, but 25 - 2 - 20 leaves 3. XfrDataLengthCut holds just half of its length field,
    // so nothing is left for the block, yet the handler is still called, with length 0. The
    // MemDump and MemWrite rows have 6 and 16 body bytes before their blocks.
    const Case cases[] = {
        {"XfrDataClaims1000", "00 00 00 19 00 00 00 02 00 00 00 01 00 00 00 04 00 00 03 E8 61 62 63", 3, "61 62 63"},
        {"XfrDataClaimsMax", "00 00 00 17 00 00 00 02 00 00 00 01 00 00 00 04 FF FF FF FF 61", 1, "61"},
        {"XfrDataLengthCut", "00 00 00 14 00 00 00 02 00 00 00 01 00 00 00 04 00 00", 0, ""},
        {"MemDumpClaims9", "00 00 00 1A 00 00 00 02 00 00 00 01 00 00 00 0F 00 00 00 00 00 09 01 02", 2, "01 02"},
        {"MemWriteClaims7", "00 00 00 27 00 00 00 02 00 00 00 01 00 00 00 10 00 00 00 00 00 00 00 00 "
                            "00 00 00 00 00 00 00 07 0A 0B 0C 0D 0E", 5, "0A 0B 0C 0D 0E"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Copied into storage of exactly the frame's size, so ASan sees any read behind it.
        const Bytes frame = WithCrc(Hex(c.frameWithoutCrc));
        it.calls.clear();
        // Cleared so that a handler that stored no block cannot pass with the bytes of the case
        // before.
        it.blockSeen.clear();
        ASSERT_EQ(port.Deliver(frame), 0);
        ASSERT_EQ(it.calls.size(), 1u);
        EXPECT_EQ(ToHex(it.blockSeen), c.bytes);
        EXPECT_EQ(it.blockSeen.size(), c.length);
    }
}

TEST_F(ITFixture, RpyInfo_WritesOnlyTheCountedEntriesAndReadsThemBack)
{
    CRpyInfo m(&it);
    m.tables[0].count = 1;
    m.tables[0].entries[0][0] = 0x10000;
    m.tables[0].entries[0][1] = 7;
    m.tables[0].entries[0][2] = 0x8000;
    m.tables[0].entries[1][0] = 99;  // not counted: does not travel
    const Bytes frame = QuorlTest::WriteFrame(m);
    // Three tables send a 2-byte count each, which is 6 bytes, and the one counted entry sends
    // three 32-bit values, which is 12.
    EXPECT_EQ(frame.size(), 18u + 6u + 12u);

    port.Deliver(frame);
    ASSERT_TRUE(it.rpyInfo);
    EXPECT_EQ(it.rpyInfo->tables[0].count, 1u);
    EXPECT_EQ(it.rpyInfo->tables[0].entries[0][0], 0x10000u);
    EXPECT_EQ(it.rpyInfo->tables[0].entries[0][1], 7u);
    EXPECT_EQ(it.rpyInfo->tables[0].entries[0][2], 0x8000u);
    EXPECT_EQ(it.rpyInfo->tables[0].entries[1][0], 0u);
    EXPECT_EQ(it.rpyInfo->tables[1].count, 0u);
    EXPECT_EQ(it.rpyInfo->tables[2].count, 0u);
}

TEST_F(ITFixture, RpyInfo_TableCountAbove16_KeepsTheCountAndLeavesTheEntriesEmpty)
{
    // Table 0 announces 0xFFFF entries and carries 16 full entries of FF behind it.
    Bytes frame = Hex("00 00 00 00 00 00 00 02 00 00 00 01 00 00 00 01 FF FF");
    frame.insert(frame.end(), 16 * 12, 0xFF);
    // The header length is patched in once the size is known: 16 + 2 + 192 bytes plus the CRC give
    // 212, which is 00 D4 in the last two of the four length bytes.
    const std::uint32_t total = static_cast<std::uint32_t>(frame.size() + 2);
    frame[3] = static_cast<std::uint8_t>(total);
    frame[2] = static_cast<std::uint8_t>(total >> 8);
    ASSERT_EQ(port.Deliver(WithCrc(frame)), 0);
    ASSERT_TRUE(it.rpyInfo);
    EXPECT_EQ(it.rpyInfo->tables[0].count, 0xFFFFu);
    EXPECT_EQ(it.rpyInfo->tables[0].entries[0][2], 0u);  // a block size of 0 marks the reply
    // The next table's count is read from the bytes that followed.
    EXPECT_EQ(it.rpyInfo->tables[1].count, 0xFFFFu);

    // Written back, a table above 16 travels without entries: the reader's view.
    CRpyInfo copy = *it.rpyInfo;
    EXPECT_EQ(QuorlTest::WriteFrame(copy).size(), 18u + 6u);
}

TEST_F(ITFixture, FramesByRevisionAndId_DispatchOnlyKnownOnes)
{
    struct Case {
        const char* frameWithoutCrc;
        bool dispatched;
    };
    // A local revision of 1 also takes revision 0 but not 2. FF FF FF FF would be -1 in a signed
    // comparison, and so below 1; its row shows that the number is not taken for an old revision.
    // Id 18 is the first one past CAckMemWrite.
    const Case cases[] = {
        {"00 00 00 12 00 00 00 02 00 00 00 00 00 00 00 00", true},   // revision 0 is accepted
        {"00 00 00 12 00 00 00 02 00 00 00 01 00 00 00 00", true},
        {"00 00 00 12 00 00 00 02 00 00 00 02 00 00 00 00", false},  // revision 2
        {"00 00 00 12 00 00 00 02 FF FF FF FF 00 00 00 00", false},
        {"00 00 00 12 00 00 00 02 00 00 00 01 00 00 00 12", false},  // message id 18
    };
    for (const Case& c : cases) {
        it.calls.clear();
        EXPECT_EQ(port.Deliver(WithCrc(Hex(c.frameWithoutCrc))), 0);
        EXPECT_EQ(it.calls.size(), c.dispatched ? 1u : 0u) << c.frameWithoutCrc;
    }
}

TEST(ITMessages, ReqMemWrite_CarriesItsFourthFieldFromRevision1On)
{
    // The fixture is not used, because its recorder would be registered for the same protocol at
    // the same time.
    QuorlTest::CRecordingPort port;
    ITRecorder rev0(&port, 0);
    ITRecorder rev1(&port, 1);
    const std::uint8_t bytes[] = {1, 2};
    Bytes frames[2];
    ITRecorder* protocols[2] = {&rev0, &rev1};
    for (int i = 0; i < 2; ++i) {
        CReqMemWrite m(protocols[i]);
        m.memory = 1;
        m.selector = 2;
        m.address = 0x1234;
        m.options = 0xA5A5A5A5;
        m.length = 2;
        m.data = bytes;
        frames[i] = QuorlTest::WriteFrame(m);
    }
    EXPECT_EQ(frames[1].size(), frames[0].size() + 4);
    // Memory and selector take two bytes each, the address four, then come the length and the
    // block: 2 + 2 + 4 + 4 + 2 = 14. Revision 1 puts the four option bytes between address and
    // length, which moves the block from body offset 12 to 16.
    EXPECT_EQ(ToHex(Bytes(frames[0].begin() + 16, frames[0].end() - 2)),
              "00 01 00 02 00 00 12 34 00 00 00 02 01 02");
    EXPECT_EQ(ToHex(Bytes(frames[1].begin() + 16, frames[1].end() - 2)),
              "00 01 00 02 00 00 12 34 A5 A5 A5 A5 00 00 00 02 01 02");

    // The local revision decides, not the one in the header.
    for (int i = 0; i < 2; ++i) {
        // One recorder is registered at a time, so the frame cannot reach the one that expects the
        // other layout.
        port.Register(protocols[i]);
        ASSERT_EQ(port.Deliver(frames[i]), 0);
        port.Unregister(protocols[i]);
        ASSERT_TRUE(protocols[i]->reqMemWrite);
        // Revision 0 does not send the options, so the reader leaves 0 although the sender had set
        // 0xA5A5A5A5.
        EXPECT_EQ(protocols[i]->reqMemWrite->options, i == 0 ? 0u : 0xA5A5A5A5u);
        EXPECT_EQ(protocols[i]->reqMemWrite->length, 2u);
        EXPECT_EQ(ToHex(protocols[i]->blockSeen), "01 02");
    }
}

TEST_F(ITFixture, MessagesNotSentByTheHost_RoundTrip)
{
    for (bool sevenBit : {false, true}) {
        SCOPED_TRACE(sevenBit ? "7-bit" : "plain");
        port.sevenBit = sevenBit;
        CReqChecksum reqChecksum(&it);
        reqChecksum.memory = 1;
        reqChecksum.selector = 2;
        reqChecksum.address = 0xFFFFFFFF;
        reqChecksum.length = 300;
        const Bytes checksumFrame = QuorlTest::WriteFrame(reqChecksum);
        // The two 32-bit fields grow from four to five bytes each in the 7-bit form, as 32 bits do
        // not fit in 4 * 7 = 28.
        EXPECT_EQ(checksumFrame.size(), 18u + (sevenBit ? 12u : 10u));
        CRpyChecksum rpyChecksum(&it);
        rpyChecksum.memory = 1;
        rpyChecksum.checksum = 0x89ABCDEF;
        port.Deliver(checksumFrame);
        port.Deliver(QuorlTest::WriteFrame(rpyChecksum));
        ASSERT_TRUE(it.reqChecksum && it.rpyChecksum);
        EXPECT_EQ(it.reqChecksum->address, 0xFFFFFFFFu);
        EXPECT_EQ(it.reqChecksum->length, 300u);
        EXPECT_EQ(it.reqChecksum->selector, 2);
        EXPECT_EQ(it.rpyChecksum->checksum, 0x89ABCDEFu);
    }
    port.sevenBit = false;

    CReqMemDump dump(&it);
    dump.memory = 1;
    dump.selector = 3;
    dump.address = 0x20000;
    dump.length = 64;
    const std::uint8_t bytes[] = {9, 8, 7};
    CAckMemDump dumped(&it);
    dumped.status = 0;
    dumped.length = 3;
    dumped.data = bytes;
    CAckMemWrite written(&it);
    written.status = 1;
    written.written = 77;
    port.Deliver(QuorlTest::WriteFrame(dump));
    port.Deliver(QuorlTest::WriteFrame(written));
    // This frame is a temporary, gone after the statement. What remains of the block is blockSeen,
    // which is why the check below does not follow the data pointer of ackMemDump.
    port.Deliver(QuorlTest::WriteFrame(dumped));
    ASSERT_TRUE(it.reqMemDump && it.ackMemDump && it.ackMemWrite);
    EXPECT_EQ(it.reqMemDump->address, 0x20000u);
    EXPECT_EQ(it.reqMemDump->length, 64u);
    EXPECT_EQ(ToHex(it.blockSeen), "09 08 07");
    EXPECT_EQ(it.ackMemWrite->status, 1u);
    EXPECT_EQ(it.ackMemWrite->written, 77u);
}
