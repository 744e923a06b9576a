/*
 * Checks the messages of protocol 7 in both directions: a message object is turned into frame
 * bytes, and frame bytes are handed to a port that passes them to a registered protocol object.
 * The recorder is that object and overrides the handlers of both sides, so one instance can write
 * a request, receive it again and show what was read. Most tests set fields, write the frame,
 * deliver it and compare the handler's name or the recorded copy. Others deliver bytes that must
 * reach no handler.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "RecordingPort.h"
#include "protocol/ctrl/CtrlBase.h"

using namespace Quorl::Protocol::Ctrl;
using QuorlTest::Bytes;
using QuorlTest::Hex;
using QuorlTest::ToHex;
using QuorlTest::WithCrc;

namespace {

// Both sides' handlers, each recording its name and a copy of the message.
class CtrlRecorder : public CCtrlBase {
public:
    using CCtrlBase::CCtrlBase;
    // Grows by one name per dispatch and is not emptied by the recorder, so a test that compares
    // it exactly clears it first.
    std::vector<std::string> calls;
    // Stays empty until its handler has run, which tells a message that never came from one full
    // of zeros. A later message of the same type replaces it.
    std::optional<CRpyVersion> rpyVersion;
    std::optional<CRpyProtocol> rpyProtocol;
    std::optional<CRpyVersionSpec> rpyVersionSpec;
    std::optional<CReqReboot> reqReboot;
    std::optional<CReqBoot> reqBoot;
    std::optional<CQryVersionSpec> qryVersionSpec;
    std::optional<CReqSetSerial> reqSetSerial;
    std::optional<CAckSetSerial> ackSetSerial;

    void OnReqSetSerial(const CReqSetSerial& m) override { Note("OnReqSetSerial"); reqSetSerial = m; }
    void OnQryVersionSpec(const CQryVersionSpec& m) override { Note("OnQryVersionSpec"); qryVersionSpec = m; }
    void OnReqBoot(const CReqBoot& m) override { Note("OnReqBoot"); reqBoot = m; }
    void OnReqReboot(const CReqReboot& m) override { Note("OnReqReboot"); reqReboot = m; }
    void OnQryProtocol(const CQryProtocol&) override { Note("OnQryProtocol"); }
    void OnQryVersion(const CQryVersion&) override { Note("OnQryVersion"); }
    void OnAckSetSerial(const CAckSetSerial& m) override { Note("OnAckSetSerial"); ackSetSerial = m; }
    void OnRpyVersionSpec(const CRpyVersionSpec& m) override { Note("OnRpyVersionSpec"); rpyVersionSpec = m; }
    void OnRpyProtocol(const CRpyProtocol& m) override { Note("OnRpyProtocol"); rpyProtocol = m; }
    void OnRpyVersion(const CRpyVersion& m) override { Note("OnRpyVersion"); rpyVersion = m; }

private:
    void Note(const char* name) { calls.emplace_back(name); }
};

// The port is declared first because the recorder takes its address. Unregistering happens in the
// destructor body, while both members still exist.
struct CtrlFixture : ::testing::Test {
    QuorlTest::CRecordingPort port;
    CtrlRecorder ctrl{&port};
    CtrlFixture() { port.Register(&ctrl); }
    ~CtrlFixture() override { port.Unregister(&ctrl); }
};

struct FrameCase {
    const char* name;
    std::function<Bytes(CCtrlBase*)> write;
    const char* frame;
    const char* handler;
};

// A frame is four big-endian 32-bit words (total length, protocol, revision, message id), then the
// body and a two-byte CRC. The length counts all of it: 0x12 is 18, a bare header plus CRC, and
// 0x13 adds one body byte. ReqRebootBit7Cleared sets 0x84 and expects 04, the same frame as
// ReqRebootUpdater, because the one-byte mode travels without its top bit.
const FrameCase kFrames[] = {
    {"QryVersion", [](CCtrlBase* p) { CQryVersion m(p); return QuorlTest::WriteFrame(m); },
     "00 00 00 12 00 00 00 07 00 00 00 00 00 00 00 00 47 D3", "OnQryVersion"},
    {"QryProtocol", [](CCtrlBase* p) { CQryProtocol m(p); return QuorlTest::WriteFrame(m); },
     "00 00 00 12 00 00 00 07 00 00 00 00 00 00 00 02 67 91", "OnQryProtocol"},
    {"ReqRebootUpdater", [](CCtrlBase* p) { CReqReboot m(p); m.mode = 4; return QuorlTest::WriteFrame(m); },
     "00 00 00 13 00 00 00 07 00 00 00 00 00 00 00 04 04 1C 02", "OnReqReboot"},
    {"ReqRebootOS", [](CCtrlBase* p) { CReqReboot m(p); m.mode = 0; return QuorlTest::WriteFrame(m); },
     "00 00 00 13 00 00 00 07 00 00 00 00 00 00 00 04 00 5C 86", "OnReqReboot"},
    {"ReqRebootBit7Cleared", [](CCtrlBase* p) { CReqReboot m(p); m.mode = 0x84; return QuorlTest::WriteFrame(m); },
     "00 00 00 13 00 00 00 07 00 00 00 00 00 00 00 04 04 1C 02", "OnReqReboot"},
    {"QryVersionSpecUpdater", [](CCtrlBase* p) { CQryVersionSpec m(p); m.imageType = 4; return QuorlTest::WriteFrame(m); },
     "00 00 00 13 00 00 00 07 00 00 00 00 00 00 00 06 04 7A 60", "OnQryVersionSpec"},
    {"RpyVersionSpec", [](CCtrlBase* p) {
         // The five body bytes are 00 for the result, 00 CD for 205 and 00 11 for 17, which makes
         // the total 18 + 5 = 23, or 0x17.
         CRpyVersionSpec m(p); m.result = 0; m.version = 205; m.build = 17; return QuorlTest::WriteFrame(m); },
     "00 00 00 17 00 00 00 07 00 00 00 00 00 00 00 07 00 00 CD 00 11 EB 02", "OnRpyVersionSpec"},
};

}  // namespace

TEST_F(CtrlFixture, Messages_WriteTheKnownFramesAndDispatchToTheirHandlers)
{
    for (const FrameCase& c : kFrames) {
        SCOPED_TRACE(c.name);
        const Bytes frame = c.write(&ctrl);
        EXPECT_EQ(ToHex(frame), ToHex(Hex(c.frame)));
        ctrl.calls.clear();
        // Zero alone does not prove a dispatch, since frames that reach no handler also return 0;
        // the list of calls does. Comparing the whole list also catches a second call.
        EXPECT_EQ(port.Deliver(frame), 0);
        EXPECT_EQ(ctrl.calls, std::vector<std::string>{c.handler});
    }
}

TEST_F(CtrlFixture, RpyVersionSpec_ReadsResultVersionAndBuild)
{
    port.Deliver(Hex("00 00 00 17 00 00 00 07 00 00 00 00 00 00 00 07 00 00 CD 00 11 EB 02"));
    ASSERT_TRUE(ctrl.rpyVersionSpec);
    EXPECT_EQ(ctrl.rpyVersionSpec->result, 0u);
    EXPECT_EQ(ctrl.rpyVersionSpec->GetVersion(), 205);
    EXPECT_EQ(ctrl.rpyVersionSpec->GetBuild(), 17);
}

TEST(CtrlMessages, RpyVersionSpec_DefaultsMeanNotAvailable)
{
    CRpyVersionSpec m(nullptr);
    EXPECT_EQ(m.result, 3u);
    EXPECT_EQ(m.GetVersion(), 0xFFFF);
    EXPECT_EQ(m.GetBuild(), 0xFFFF);
}

TEST_F(CtrlFixture, RpyProtocol_ListsSupportedProtocolsAndReadsThemBack)
{
    CRpyProtocol m(&ctrl);
    m.supported[2] = m.supported[6] = m.supported[7] = true;
    m.revision[2] = 1;
    m.revision[6] = 1;
    m.revision[3] = 9;  // not supported: does not travel
    const Bytes frame = QuorlTest::WriteFrame(m);
    // Dropping the 16 header bytes and the 2 CRC bytes leaves the body: a count of 3, then the id
    // and revision pairs 02 01, 06 01 and 07 00. Protocol 7 was given no revision and sends 0.
    EXPECT_EQ(ToHex(Bytes(frame.begin() + 16, frame.end() - 2)), "03 02 01 06 01 07 00");

    port.Deliver(frame);
    ASSERT_TRUE(ctrl.rpyProtocol);
    for (std::uint32_t id = 0; id < 20; ++id)
        EXPECT_EQ(ctrl.rpyProtocol->IsSupported(id), id == 2 || id == 6 || id == 7) << id;
    EXPECT_EQ(ctrl.rpyProtocol->GetRevision(6), 1u);
    EXPECT_EQ(ctrl.rpyProtocol->GetRevision(7), 0u);
}

TEST_F(CtrlFixture, RpyProtocol_SkipsEntriesOfUnknownIdsAndKeepsTheOthers)
{
    // Body 03 02 01 14 05 06 01: protocol 20 sits between 2 and 6.
    const Bytes frame = WithCrc(Hex("00 00 00 19 00 00 00 07 00 00 00 00 00 00 00 03 03 02 01 14 05 06 01"));

    // Both bytes of the unknown entry 14 05 must be consumed. Were just the id skipped, 05 would
    // be taken for the next id and the pair 06 01 would be lost.
    ASSERT_EQ(port.Deliver(frame), 0);
    ASSERT_TRUE(ctrl.rpyProtocol);
    EXPECT_TRUE(ctrl.rpyProtocol->IsSupported(2));
    EXPECT_TRUE(ctrl.rpyProtocol->IsSupported(6));
    EXPECT_FALSE(ctrl.rpyProtocol->IsSupported(20));
    EXPECT_EQ(ctrl.rpyProtocol->GetRevision(20), 0u);
}

TEST_F(CtrlFixture, EveryMessage_RoundTripsInThePlainAnd7BitForms)
{
    for (bool sevenBit : {false, true}) {
        SCOPED_TRACE(sevenBit ? "7-bit" : "plain");
        port.sevenBit = sevenBit;

        CRpyVersion version(&ctrl);
        version.model = 0xC1;
        version.variant = 0x42;
        version.hardware = 0xBEEF;
        version.imageType = 4;
        version.processor = 2;
        version.version = 0xFFFF;
        version.build = 1234;
        version.serial = 0xDEADBEEF;
        const Bytes versionFrame = QuorlTest::WriteFrame(version);
        // Seven bits per byte mean three bytes for a 16-bit value and five for a 32-bit one. Three
        // 16-bit fields and the serial thus add 3 + 1 = 4 bytes to the plain 14.
        EXPECT_EQ(versionFrame.size(), sevenBit ? 18u + 18u : 18u + 14u);

        CReqBoot boot(&ctrl);
        boot.address = 0x80012345;
        CRpyVersionSpec versionSpec(&ctrl);
        versionSpec.result = 0;
        versionSpec.version = 0xFFFF;
        versionSpec.build = 300;
        CReqSetSerial setSerial(&ctrl);
        setSerial.serial = 0xFFFFFFFF;
        CAckSetSerial ackSerial(&ctrl);
        ackSerial.result = 5;

        for (const Bytes& frame : {versionFrame, QuorlTest::WriteFrame(boot), QuorlTest::WriteFrame(versionSpec),
                                   QuorlTest::WriteFrame(setSerial), QuorlTest::WriteFrame(ackSerial)}) {
            if (sevenBit) {
                // Just the body is held to 7 bits: the loop starts behind the header and stops
                // before the CRC, whose bytes may take any value.
                for (std::size_t i = 16; i + 2 < frame.size(); ++i)
                    EXPECT_LT(frame[i], 0x80) << ToHex(frame);
            }
            EXPECT_EQ(port.Deliver(frame), 0);
        }

        ASSERT_TRUE(ctrl.rpyVersion);
        EXPECT_EQ(ctrl.rpyVersion->model, sevenBit ? 0x41 : 0xC1);  // 7-bit form clears bit 7
        EXPECT_EQ(ctrl.rpyVersion->variant, 0x42);
        EXPECT_EQ(ctrl.rpyVersion->hardware, 0xBEEF);
        EXPECT_EQ(ctrl.rpyVersion->imageType, 4u);
        EXPECT_EQ(ctrl.rpyVersion->processor, 2u);
        EXPECT_EQ(ctrl.rpyVersion->version, 0xFFFF);
        EXPECT_EQ(ctrl.rpyVersion->build, 1234);
        EXPECT_EQ(ctrl.rpyVersion->serial, 0xDEADBEEFu);
        ASSERT_TRUE(ctrl.reqBoot);
        EXPECT_EQ(ctrl.reqBoot->address, 0x80012345u);
        ASSERT_TRUE(ctrl.rpyVersionSpec);
        EXPECT_EQ(ctrl.rpyVersionSpec->version, 0xFFFF);
        EXPECT_EQ(ctrl.rpyVersionSpec->build, 300);
        ASSERT_TRUE(ctrl.reqSetSerial);
        EXPECT_EQ(ctrl.reqSetSerial->serial, 0xFFFFFFFFu);
        ASSERT_TRUE(ctrl.ackSetSerial);
        EXPECT_EQ(ctrl.ackSetSerial->result, 5u);
    }
}

TEST_F(CtrlFixture, FramesOfOtherRevisionsOrUnknownIds_ReachNoHandler)
{
    const char* frames[] = {
        // CQryVersion with revision 1.
        "00 00 00 12 00 00 00 07 00 00 00 01 00 00 00 00",
        // Message id 10.
        "00 00 00 12 00 00 00 07 00 00 00 00 00 00 00 0A",
        // Message id 0x80000000.
        "00 00 00 12 00 00 00 07 00 00 00 00 80 00 00 00",
    };
    for (const char* text : frames)
        EXPECT_EQ(port.Deliver(WithCrc(Hex(text))), 0) << text;
    EXPECT_TRUE(ctrl.calls.empty());
}

TEST_F(CtrlFixture, ReplyWithShortBody_ReadsFieldsBeyondTheFrameAsZero)
{
    // A CRpyVersionSpec frame without a body: its fields meet the CRC, then the end of the
    // received bytes, behind which everything reads as 0.
    const Bytes frame = WithCrc(Hex("00 00 00 12 00 00 00 07 00 00 00 00 00 00 00 07"));
    const unsigned crc = (frame[16] << 8) | frame[17];

    ASSERT_EQ(port.Deliver(frame), 0);
    ASSERT_TRUE(ctrl.rpyVersionSpec);
    // The result is one byte and takes the high CRC byte. The version is two bytes and gets the
    // low CRC byte followed by a 0, and the build lies wholly past the end. A CRC of 12 34 would
    // give 0x12, 0x3400 and 0.
    EXPECT_EQ(ctrl.rpyVersionSpec->result, crc >> 8);
    EXPECT_EQ(ctrl.rpyVersionSpec->version, (crc & 0xFF) << 8);
    EXPECT_EQ(ctrl.rpyVersionSpec->build, 0);
}
