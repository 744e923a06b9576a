// Reading recordings for the replay: every kind of line, and files that are not recordings.
#include <gtest/gtest.h>

#include <string>

#include "sim/replay/Recording.h"

using Sim::RecordedStep;
using Sim::Recording;

namespace {

const std::string kHeader =
    R"({"format":"hx-os-update-recording","version":1,"tool":"hx-os-update-cli 1.0","image_size":10})";

}  // namespace

TEST(Recording, ReadsEveryKindOfStepInOrder)
{
    const std::string text = kHeader + "\n" +
        R"({"t":"device","ms":0.5,"event":"present","bus":1,"ports":"1","address":2,"vendor_id":61642,"product_id":11,)"
        R"("device":"1201000200000040caf00b00000101020301","config":"09022700010100803209"})" "\n"
        R"({"t":"control","ms":1,"path":"p","setup":"c008000000000400","result":"ok","data":"00c00000"})" "\n"
        R"({"t":"send","ms":2,"path":"p","length":18,"protocol":7,"revision":0,"message":0,"name":"Ctrl CQryVersion","crc":"0x47D3","body":""})" "\n"
        R"({"t":"send","ms":3,"path":"p","length":40,"protocol":2,"revision":1,"message":4,"crc":"0x1234","offset":100,"data_length":18})" "\n"
        R"({"t":"receive","ms":4,"path":"p","result":"ok","length":19,"protocol":7,"revision":0,"message":9,"crc":"0xBEEF","body":"01"})" "\n"
        R"({"t":"receive","ms":5,"path":"p","result":"ok","length":3,"raw":"010203"})" "\n"
        R"({"t":"device","ms":6,"event":"leave","bus":1,"address":2,"serial":"SIM-0001"})" "\n"
        R"({"t":"log","ms":7,"file":"update-x.log"})" "\n";
    Recording recording;
    std::string error;
    ASSERT_TRUE(Recording::Parse(text, recording, error)) << error;
    EXPECT_EQ(recording.header["tool"], "hx-os-update-cli 1.0");
    ASSERT_EQ(recording.steps.size(), 8u);
    EXPECT_EQ(recording.steps[0].productId, 11);
    EXPECT_EQ(recording.steps[1].data, (std::vector<std::uint8_t>{0, 0xC0, 0, 0}));
    EXPECT_TRUE(recording.steps[1].FromHost());
    EXPECT_EQ(recording.steps[2].Describe(), "Ctrl CQryVersion length=18 crc=0x47D3");
    EXPECT_EQ(recording.steps[3].Describe(), "IT CReqXfrData length=40 offset=100 data_length=18 crc=0x1234");
    // The answer as the instrument sent it, CRC as recorded.
    EXPECT_EQ(recording.steps[4].frame, (std::vector<std::uint8_t>{0, 0, 0, 19, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 9,
                                                                   1, 0xBE, 0xEF}));
    EXPECT_FALSE(recording.steps[4].FromHost());
    EXPECT_EQ(recording.steps[5].frame, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(recording.steps[6].serial, "SIM-0001");
    EXPECT_EQ(recording.steps[7].line, 9u);
}

TEST(Recording, RefusesWhatIsNotARecordingAndNamesTheLine)
{
    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
        {"", "the recording is empty"},
        {R"({"format":"something else","version":1})", "line 1: not a recording of this tool"},
        {R"({"format":"hx-os-update-recording","version":2})", "line 1: format version 2 is not known"},
        {kHeader + "\n{\"t\":\"send\",\"ms\":1,\n", "line 2: not one flat JSON object"},
        {kHeader + "\n" + R"({"t":"control","ms":1,"setup":"c008","result":"ok","data":""})",
         "line 2: \"setup\" is not 8 bytes"},
        {kHeader + "\n" + R"({"t":"receive","ms":1,"result":"ok","length":20,"protocol":7,"revision":0,"message":1,"crc":"0x0000","body":"00"})",
         "line 2: \"length\" does not match the body"},
        {kHeader + "\n" + R"({"t":"send","ms":-1,"length":18})", "line 2: \"ms\" is missing"},
        {kHeader + "\n" + R"({"t":"device","ms":1,"event":"explode"})", "line 2: unknown device event"},
    };
    for (const Case& c : cases) {
        Recording recording;
        std::string error;
        EXPECT_FALSE(Recording::Parse(c.text, recording, error)) << c.text;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

// A run that ended abruptly leaves its last line half written, without its newline: the
// recording holds everything before it.
TEST(Recording, ALastLineCutShort_IsLeftOut)
{
    const std::string step =
        R"({"t":"send","ms":2,"path":"p","length":18,"protocol":7,"revision":0,"message":0,"name":"Ctrl CQryVersion","crc":"0x47D3","body":""})";
    Recording recording;
    std::string error;
    ASSERT_TRUE(Recording::Parse(kHeader + "\n" + step + "\n{\"t\":\"rece", recording, error)) << error;
    EXPECT_EQ(recording.steps.size(), 1u);
    EXPECT_EQ(recording.cutLine, 3u);
    ASSERT_TRUE(Recording::Parse(kHeader + "\n" + step + "\n", recording, error)) << error;
    EXPECT_EQ(recording.cutLine, 0u);
}

TEST(Recording, ADataFrameMatchesOnLengthOffsetAndCrcOnly)
{
    // IT CReqXfrData carrying 2 bytes: header, length 2, data, CRC.
    const std::uint8_t frame[] = {0, 0, 0, 24, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 2, 0xAA, 0xBB, 0x12, 0x34};
    const RecordedStep sent = Sim::DescribeSentFrame(frame, sizeof frame, 64);
    RecordedStep recorded = sent;
    EXPECT_TRUE(Sim::SameFrame(recorded, sent));
    recorded.offset = 66;
    EXPECT_FALSE(Sim::SameFrame(recorded, sent)) << "another offset";
    recorded = sent;
    recorded.crc = 0x1235;
    EXPECT_FALSE(Sim::SameFrame(recorded, sent)) << "another CRC";
}
