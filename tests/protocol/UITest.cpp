/*
 * Checks protocol 6, with its begin, end, text, progress and information messages, by writing
 * message objects to frames and delivering frames through a port to a recorder that overrides the
 * handlers of both directions. Fixed frames pin the layout, and further tests pin the limits: at
 * most 8 items, 33 characters sent but 32 kept, and a count that reaches past the frame. Recorded
 * copies persist between deliveries, while the list of calls is cleared before it is compared with
 * a single name.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "RecordingPort.h"
#include "protocol/ui/UIBase.h"

using namespace Quorl::Protocol::UI;
using QuorlTest::Bytes;
using QuorlTest::Hex;
using QuorlTest::ToHex;
using QuorlTest::WithCrc;

namespace {

// Both sides' handlers, each recording its name and a copy of the message.
class UIRecorder : public CUIBase {
public:
    using CUIBase::CUIBase;
    std::vector<std::string> calls;
    std::optional<CRpyInfo> rpyInfo;
    std::optional<CReqText> reqText;
    std::optional<CReqProgress> reqProgress;
    std::optional<CAckBegin> ackBegin;
    std::optional<CAckEnd> ackEnd;

    void OnReqProgress(const CReqProgress& m) override { Note("OnReqProgress"); reqProgress = m; }
    void OnReqText(const CReqText& m) override { Note("OnReqText"); reqText = m; }
    void OnQryInfo(const CQryInfo&) override { Note("OnQryInfo"); }
    void OnReqEnd(const CReqEnd&) override { Note("OnReqEnd"); }
    void OnReqBegin(const CReqBegin&) override { Note("OnReqBegin"); }
    void OnRpyInfo(const CRpyInfo& m) override { Note("OnRpyInfo"); rpyInfo = m; }
    void OnAckEnd(const CAckEnd& m) override { Note("OnAckEnd"); ackEnd = m; }
    void OnAckBegin(const CAckBegin& m) override { Note("OnAckBegin"); ackBegin = m; }

private:
    void Note(const char* name) { calls.emplace_back(name); }
};

// The recorder is unregistered in the destructor body, while it and the port still exist.
struct UIFixture : ::testing::Test {
    QuorlTest::CRecordingPort port;
    UIRecorder ui{&port};
    UIFixture() { port.Register(&ui); }
    ~UIFixture() override { port.Unregister(&ui); }
};

struct FrameCase {
    const char* name;
    std::function<Bytes(CUIBase*)> write;
    const char* frame;  // expected bytes, or null where only the dispatch is checked
    const char* handler;
};

// Serves rows that need no field set; the message goes out with its constructor's values.
template <class Msg>
Bytes Plain(CUIBase* p)
{
    Msg m(p);
    return QuorlTest::WriteFrame(m);
}

// AckBeginOk has to set its result to 0 because answers start out as 1. The result takes four
// bytes, so the total is 18 + 4 = 22, or 0x16.
const FrameCase kFrames[] = {
    {"ReqBegin", Plain<CReqBegin>, "00 00 00 12 00 00 00 06 00 00 00 01 00 00 00 00 06 A1", "OnReqBegin"},
    {"ReqEnd", Plain<CReqEnd>, "00 00 00 12 00 00 00 06 00 00 00 01 00 00 00 02 26 E3", "OnReqEnd"},
    {"QryInfo", Plain<CQryInfo>, "00 00 00 12 00 00 00 06 00 00 00 01 00 00 00 04 46 25", "OnQryInfo"},
    {"AckBeginOk", [](CUIBase* p) { CAckBegin m(p); m.result = 0; return QuorlTest::WriteFrame(m); },
     "00 00 00 16 00 00 00 06 00 00 00 01 00 00 00 01 00 00 00 00 44 EC", "OnAckBegin"},
    {"AckEndDefault", Plain<CAckEnd>, nullptr, "OnAckEnd"},
    {"RpyInfoTwoItems", [](CUIBase* p) {
         // Each number of an item travels as one byte. Four bytes of result, one of count and six
         // of items give 18 + 11 = 29, or 0x1D.
         CRpyInfo m(p);
         m.result = 0;
         m.count = 2;
         const std::uint32_t items[2][3] = {{1, 2, 3}, {4, 5, 6}};
         for (int i = 0; i < 2; ++i)
             for (int j = 0; j < 3; ++j)
                 m.items[i][j] = items[i][j];
         return QuorlTest::WriteFrame(m);
     },
     "00 00 00 1D 00 00 00 06 00 00 00 01 00 00 00 05 00 00 00 00 02 01 02 03 04 05 06 D9 F6", "OnRpyInfo"},
    {"ReqTextAbc", [](CUIBase* p) { CReqText m(p); m.SetText("abc"); return QuorlTest::WriteFrame(m); },
     "00 00 00 1C 00 00 00 06 00 00 00 01 00 00 00 06 00 00 00 00 00 00 03 61 62 63 21 0C", "OnReqText"},
    {"ReqProgress50", [](CUIBase* p) {
         CReqProgress m(p); m.flag = 1; m.value = 50; return QuorlTest::WriteFrame(m); },
     "00 00 00 16 00 00 00 06 00 00 00 01 00 00 00 07 00 01 00 32 A8 48", "OnReqProgress"},
};

}  // namespace

TEST_F(UIFixture, Messages_WriteTheKnownFramesAndDispatchToTheirHandlers)
{
    for (const FrameCase& c : kFrames) {
        SCOPED_TRACE(c.name);
        const Bytes frame = c.write(&ui);
        if (c.frame != nullptr) {
            EXPECT_EQ(ToHex(frame), ToHex(Hex(c.frame)));
        }
        ui.calls.clear();
        EXPECT_EQ(port.Deliver(frame), 0);
        EXPECT_EQ(ui.calls, std::vector<std::string>{c.handler});
    }
}

TEST(UIMessages, Answers_StartOutAsFailed)
{
    // An answer that is sent without being filled in therefore reports failure, and the
    // information reply then announces no items.
    EXPECT_EQ(CAckBegin(nullptr).result, 1u);
    EXPECT_EQ(CAckEnd(nullptr).result, 1u);
    EXPECT_EQ(CRpyInfo(nullptr).result, 1u);
    EXPECT_EQ(CRpyInfo(nullptr).count, 0u);
}

TEST_F(UIFixture, RpyInfo_ReadsItemsInOrder)
{
    port.Deliver(Hex("00 00 00 1D 00 00 00 06 00 00 00 01 00 00 00 05 00 00 00 00 02 01 02 03 04 05 06 D9 F6"));
    ASSERT_TRUE(ui.rpyInfo);
    EXPECT_EQ(ui.rpyInfo->result, 0u);
    EXPECT_EQ(ui.rpyInfo->count, 2u);
    EXPECT_EQ(ui.rpyInfo->items[0][0], 1u);
    EXPECT_EQ(ui.rpyInfo->items[0][2], 3u);
    EXPECT_EQ(ui.rpyInfo->items[1][1], 5u);
    EXPECT_EQ(ui.rpyInfo->items[1][2], 6u);
}

TEST_F(UIFixture, RpyInfo_MoreThan8ItemsAreReadAs8)
{
    Bytes frame = Hex("00 00 00 00 00 00 00 06 00 00 00 01 00 00 00 05 00 00 00 00 FF");
    for (std::uint8_t i = 0; i < 30; ++i)
        frame.push_back(i);
    // 21 bytes up to the count, 30 behind it and the CRC make 53, so setting the lowest length
    // byte is enough.
    frame[3] = static_cast<std::uint8_t>(frame.size() + 2);
    ASSERT_EQ(port.Deliver(WithCrc(frame)), 0);
    ASSERT_TRUE(ui.rpyInfo);
    EXPECT_EQ(ui.rpyInfo->count, 8u);
    // The item bytes are numbered from 0, and item 7 ends at 7 * 3 + 2 = 23. The last six bytes
    // belong to no item.
    EXPECT_EQ(ui.rpyInfo->items[7][2], 23u);

    CRpyInfo many(&ui);
    many.count = 12;  // written as announced, with 8 items
    EXPECT_EQ(QuorlTest::WriteFrame(many).size(), 18u + 5u + 24u);
}

// Writer and reader have different limits: SetText keeps 33 characters, while the reader stores 32
// and ends the string there.
TEST_F(UIFixture, ReqText_SendsAtMost33CharactersAndKeeps32)
{
    const std::string forty = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    CReqText m(&ui);
    m.SetText(forty.c_str());
    EXPECT_EQ(std::string(m.text), forty.substr(0, 33));
    const Bytes frame = QuorlTest::WriteFrame(m);
    ASSERT_EQ(frame.size(), 18u + 7u + 33u);
    // The four-byte count sits at offsets 19 to 22, behind three other body bytes; 33 is 0x21.
    EXPECT_EQ(ToHex(Bytes(frame.begin() + 19, frame.begin() + 23)), "00 00 00 21");

    ASSERT_EQ(port.Deliver(frame), 0);
    ASSERT_TRUE(ui.reqText);
    EXPECT_EQ(std::string(ui.reqText->text), forty.substr(0, 32));
}

TEST_F(UIFixture, ReqText_CountPastTheFrameReadsNoByteOutsideIt)
{
    // Count 0xFFFFFFFF with two characters present: kept as "ab" plus the CRC bytes, then zeros.
    const Bytes frame = WithCrc(Hex("00 00 00 1B 00 00 00 06 00 00 00 01 00 00 00 06 00 00 00 FF FF FF FF 61 62"));
    ASSERT_EQ(port.Deliver(frame), 0);
    ASSERT_TRUE(ui.reqText);
    EXPECT_EQ(std::string(ui.reqText->text).substr(0, 2), "ab");
    // The size is at most 4 rather than exactly 4, because a CRC byte of 0 would end the string
    // early.
    EXPECT_LE(std::string(ui.reqText->text).size(), 4u);
}

TEST_F(UIFixture, ReqProgress_SendsTheLowByteOfItsValue)
{
    CReqProgress m(&ui);
    m.value = 300;
    const Bytes frame = QuorlTest::WriteFrame(m);
    // 300 is 0x12C, so the low byte is 0x2C. Offset 19 is the last body byte, where ReqProgress50
    // has 0x32.
    EXPECT_EQ(frame[19], 0x2C);
}

TEST_F(UIFixture, FramesOfOtherRevisionsOrUnknownIds_ReachNoHandler)
{
    // Revision 0 is turned away here, unlike in the protocol 2 tests, and 8 is the first id after
    // that of CReqProgress.
    const char* frames[] = {
        "00 00 00 12 00 00 00 06 00 00 00 00 00 00 00 00",  // revision 0
        "00 00 00 12 00 00 00 06 00 00 00 02 00 00 00 00",  // revision 2
        "00 00 00 12 00 00 00 06 00 00 00 01 00 00 00 08",  // message id 8
    };
    for (const char* text : frames)
        EXPECT_EQ(port.Deliver(WithCrc(Hex(text))), 0) << text;
    EXPECT_TRUE(ui.calls.empty());
}
