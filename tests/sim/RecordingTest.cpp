// Reading recordings for the replay: every kind of line, and files that are not recordings.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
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
    // The lines stay in file order, and the checks below go by index: steps[0] is the device line,
    // steps[7] the log line. The "receive" kind appears twice, once with decoded fields and once
    // with raw bytes.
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
    // The same number is in the device descriptor, little-endian as 0b00 right after the vendor's
    // caf0, which is 0xF0CA or 61642.
    EXPECT_EQ(recording.steps[0].productId, 11);
    EXPECT_EQ(recording.steps[1].data, (std::vector<std::uint8_t>{0, 0xC0, 0, 0}));
    // A control transfer counts as a step of the host even when, as here, its data came from the
    // instrument.
    EXPECT_TRUE(recording.steps[1].FromHost());
    EXPECT_EQ(recording.steps[2].Describe(), "Ctrl CQryVersion length=18 crc=0x47D3");
    // This line has no "name", so the description is found from protocol 2 and message 4. Its
    // length agrees with the data: 22 + 18 = 40.
    EXPECT_EQ(recording.steps[3].Describe(), "IT CReqXfrData length=40 offset=100 data_length=18 crc=0x1234");
    // The answer as the instrument sent it, CRC as recorded.
    EXPECT_EQ(recording.steps[4].frame, (std::vector<std::uint8_t>{0, 0, 0, 19, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 9,
                                                                   1, 0xBE, 0xEF}));
    EXPECT_FALSE(recording.steps[4].FromHost());
    // A receive line with "raw" keeps its bytes as they are, with no header or CRC built around
    // them.
    EXPECT_EQ(recording.steps[5].frame, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(recording.steps[6].serial, "SIM-0001");
    EXPECT_EQ(recording.steps[7].line, 9u);
}

TEST(Recording, RefusesWhatIsNotARecordingAndNamesTheLine)
{
    // The broken JSON line ends with a newline, which makes it an error and not a line cut short
    // at the end of the file. For the receive line, a body of 1 byte calls for a length of 19, not
    // 20.
    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
        {"", "the recording is empty"},
        {R"({"format":"something else","version":1})", "line 1: not a recording of this tool"},
        {R"({"format":"hx-os-update-recording","version":3})", "line 1: format version 3 is not known"},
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
        // rfind with position 0 tests whether the error starts with the expected text; whatever
        // follows it is free to change.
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
    // Parses into the same object again, so Parse has to clear what the last call left, or cutLine
    // would stay at 3.
    ASSERT_TRUE(Recording::Parse(kHeader + "\n" + step + "\n", recording, error)) << error;
    EXPECT_EQ(recording.cutLine, 0u);
}

TEST(Recording, ADataFrameMatchesOnLengthOffsetAndCrcOnly)
{
    // IT CReqXfrData carrying 2 bytes: header, length 2, data, CRC.
    const std::uint8_t frame[] = {0, 0, 0, 24, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 2, 0xAA, 0xBB, 0x12, 0x34};
    // The 64 is the data's offset in the image, which the frame itself does not carry. The length
    // of 24 and the CRC 0x1234 are found in the frame.
    const RecordedStep sent = Sim::DescribeSentFrame(frame, sizeof frame, 64);
    RecordedStep recorded = sent;
    EXPECT_TRUE(Sim::SameFrame(recorded, sent));
    // 66 is where the next chunk would start, 64 + 2, so a frame with the same bytes in another
    // place does not match.
    recorded.offset = 66;
    EXPECT_FALSE(Sim::SameFrame(recorded, sent)) << "another offset";
    recorded = sent;
    recorded.crc = 0x1235;
    EXPECT_FALSE(Sim::SameFrame(recorded, sent)) << "another CRC";
}

// Version 2 writes IT data messages in runs; the opens and interrupt records are played back too.
TEST(Recording, ReadsADataRun_AnOpenAndAnInterruptRecord)
{
    // The run stands for three data requests: two of 4003 bytes and a last one of 17, so it covers
    // 8006 + 17 = 8023 bytes starting at offset 8006. "ack" is a whole answer frame in hex, 0x14
    // or 20 bytes long.
    const std::string text =
        R"({"format":"hx-os-update-recording","version":2,"tool":"hx-os-update-cli 1.0"})" "\n"
        R"({"t":"open","ms":1,"path":"p","mode":"transfer","result":"busy"})" "\n"
        R"({"t":"data","ms":2.5,"path":"p","revision":1,"offset":8006,"count":3,"data_length":4003,"last_length":17,)"
        R"("crc":"0xAB12","last_ms":9.25,"ack_ms":0.5,"ack":"00000014000000020000000100000005000063b1"})" "\n"
        R"({"t":"interrupt","ms":10,"path":"p","data":"0102"})" "\n";
    Recording recording;
    std::string error;
    ASSERT_TRUE(Recording::Parse(text, recording, error)) << error;
    ASSERT_EQ(recording.steps.size(), 3u);
    // An open in transfer mode counts as claimed although its result is "busy". It is not a frame
    // the host sends, so FromHost is false.
    EXPECT_TRUE(recording.steps[0].Claimed());
    EXPECT_FALSE(recording.steps[0].FromHost());
    const RecordedStep& run = recording.steps[1];
    EXPECT_TRUE(run.FromHost());
    EXPECT_EQ(run.Requests(), 3u);
    EXPECT_EQ(run.Describe(), "IT CReqXfrData x3 offset=8006 data_length=4003 last_length=17 crc=0xAB12");
    EXPECT_EQ(run.lastMs, 9.25);
    EXPECT_EQ(run.ackMs, 0.5);
    // The acknowledgement is kept in the run's frame, so one step holds both the requests and
    // their answer.
    EXPECT_EQ(run.frame.size(), 20u);
    EXPECT_EQ(recording.steps[2].kind, RecordedStep::Kind::Interrupt);
    EXPECT_EQ(recording.steps[2].data, (std::vector<std::uint8_t>{1, 2}));
}

// Every number is read as the recorder writes it and checked against its range before the
// replay computes with it: an infinite, huge or negative time, a number beyond its field.
TEST(Recording, RefusesNumbersOutOfRange_NamingTheKey)
{
    // The fields that are right in every case. Each case adds the time, length and CRC, one of
    // them wrong.
    const std::string send = R"("t":"send","path":"p","protocol":7,"revision":0,"message":0,"body":"")";
    // Some numbers would look right if they were cut to their field: 4294967314 is 2^32 + 18 and
    // would become 18, and 0x147D3 would become 0x47D3. 18446744073709551616 is 2^64, one more
    // than 64 bits hold. Text such as "0x12" or " 18" is refused too, so a length has only one way
    // to be written, while a CRC needs its 0x.
    struct Case {
        const char* fields;
        const char* error;
    } cases[] = {
        {R"("ms":"inf","length":18,"crc":"0x47D3")", "\"ms\" is missing or not a time"},
        {R"("ms":"nan","length":18,"crc":"0x47D3")", "\"ms\" is missing or not a time"},
        {R"("ms":1e300,"length":18,"crc":"0x47D3")", "\"ms\" is missing or not a time"},
        {R"("ms":99999999999999,"length":18,"crc":"0x47D3")", "\"ms\" is missing or not a time"},
        {R"("ms":"0x10","length":18,"crc":"0x47D3")", "\"ms\" is missing or not a time"},
        {R"("ms":1,"length":18446744073709551616,"crc":"0x47D3")", "\"length\" is missing or not a number"},
        {R"("ms":1,"length":4294967314,"crc":"0x47D3")", "\"length\" is missing or not a number"},
        {R"("ms":1,"length":"0x12","crc":"0x47D3")", "\"length\" is missing or not a number"},
        {R"("ms":1,"length":" 18","crc":"0x47D3")", "\"length\" is missing or not a number"},
        {R"("ms":1,"length":18,"crc":"0x147D3")", "\"crc\" is missing or not a CRC"},
        {R"("ms":1,"length":18,"crc":"47D3")", "\"crc\" is missing or not a CRC"},
    };
    for (const Case& c : cases) {
        Recording recording;
        std::string error;
        const std::string text = kHeader + "\n{" + send + "," + c.fields + "}\n";
        EXPECT_FALSE(Recording::Parse(text, recording, error)) << c.fields;
        EXPECT_EQ(error.rfind(std::string("line 2: ") + c.error, 0), 0u) << c.fields << ": " << error;
    }
    // A data run whose count or lengths do not fit.
    Recording recording;
    std::string error;
    EXPECT_FALSE(Recording::Parse(kHeader + "\n" +
                                      R"({"t":"data","ms":1,"revision":1,"offset":0,"count":4294967296,)"
                                      R"("data_length":1,"last_length":1,"crc":"0x0000","last_ms":1,"ack_ms":0,"ack":"00"})" "\n",
                                  recording, error));
    // The count is 2^32, which would be 0 in 32 bits, a run without any requests.
    EXPECT_EQ(error.rfind("line 2: \"count\"", 0), 0u) << error;
}

namespace {

// A folder of its own for the files of a test, removed with everything in it.
class CScratchFolder {
public:
    // mkdtemp writes the final name over the X's, so the array must be writable. If it fails the
    // path stays empty, which the tests check before they use the folder.
    CScratchFolder()
    {
        char name[] = "/tmp/hx-recording-test-XXXXXX";
        if (mkdtemp(name))
            m_path = name;
    }
    ~CScratchFolder()
    {
        // With an error code remove_all reports a failure there instead of throwing, which must
        // not happen in a destructor. An empty path means that there is nothing to remove.
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

}  // namespace

// A FIFO would hold the open until a writer came, and a device may never end: only regular
// files are read.
TEST(RecordingFile, AFifoOrADeviceIsRefusedWithoutWaitingForIt)
{
    CScratchFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const std::string fifo = folder.Path() + "/recording.jsonl";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        // Load runs on a thread of its own, so a blocked open can be noticed here. The path is
        // captured by value because the loop's variable belongs to this thread.
        auto loaded = std::async(std::launch::async, [path] {
            Recording recording;
            std::string error;
            Recording::Load(path, recording, error);
            return error;
        });
        // Without help a Load stuck on the FIFO would also hold up get() and the destructor of the
        // future. O_NONBLOCK keeps the open below from waiting itself: with no reader it fails at
        // once.
        if (loaded.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // A writer that comes and goes lets a waiting reader go on, so the test ends.
            close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
            ADD_FAILURE() << "Load waited for the FIFO";
        }
        EXPECT_EQ(loaded.get(), path + ": not a regular file");
    }
}

// A line longer than any a recording holds is refused as soon as it is too long, also as the
// last line of the file, where a half-written line would be left out.
TEST(RecordingFile, ALineLongerThanAnyOfARecording_IsRefusedAtItsStart)
{
    CScratchFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const std::string path = folder.Path() + "/long.jsonl";
    // The same line is tried without and with its newline, as only the first could be mistaken for
    // a line cut short.
    for (const char* end : {"", "\n"}) {
        {
            // The inner block closes the file, so its content is written out before Load reads it.
            std::ofstream file(path, std::ios::trunc);
            // The text alone has kMaxLine characters, and the JSON around it takes the line over
            // the limit.
            file << kHeader << "\n{\"t\":\"log\",\"ms\":1,\"file\":\"" << std::string(Recording::kMaxLine, 'x') << "\"}"
                 << end;
        }
        Recording recording;
        std::string error;
        EXPECT_FALSE(Recording::Load(path, recording, error));
        // Load puts the path in front of the message; Parse, which has only the text, does not.
        EXPECT_EQ(error, path + ": line 2: longer than 262144 bytes, more than any line of a recording");
        // One character over the limit is enough. The line is not valid JSON either, yet the error
        // is about its length, so the length is checked first.
        EXPECT_FALSE(Recording::Parse(kHeader + "\n" + std::string(Recording::kMaxLine + 1, '{') + end, recording,
                                      error));
        EXPECT_EQ(error, "line 2: longer than 262144 bytes, more than any line of a recording");
    }
}
