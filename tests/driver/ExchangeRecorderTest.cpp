// The recorder's lines as the replay reads them back: data messages share a line per run,
// each transfer counts its offsets from zero, and a data message that no acknowledgement
// followed keeps a line of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/Checksum.h"
#include "driver/ExchangeRecorder.h"
#include "sim/replay/Recording.h"

using Sim::RecordedStep;

namespace {

constexpr std::uint32_t kIT = 2;
constexpr std::uint32_t kReqXfrBegin = 2;
constexpr std::uint32_t kAckXfrBegin = 3;
constexpr std::uint32_t kReqXfrData = 4;
constexpr std::uint32_t kAckXfrData = 5;

void PutBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// One IT frame (revision 1) with its CRC.
std::vector<std::uint8_t> Frame(std::uint32_t message, const std::vector<std::uint8_t>& body)
{
    std::vector<std::uint8_t> frame;
    PutBigEndian32(frame, static_cast<std::uint32_t>(body.size() + 18));
    PutBigEndian32(frame, kIT);
    PutBigEndian32(frame, 1);
    PutBigEndian32(frame, message);
    frame.insert(frame.end(), body.begin(), body.end());
    const std::uint16_t crc = Quorl::Crc16(frame.data(), frame.size(), 0xFFFF);
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    frame.push_back(static_cast<std::uint8_t>(crc));
    return frame;
}

// A data request carrying `length` bytes of `fill`.
std::vector<std::uint8_t> Data(std::uint32_t length, std::uint8_t fill)
{
    std::vector<std::uint8_t> body;
    PutBigEndian32(body, length);
    body.insert(body.end(), length, fill);
    return Frame(kReqXfrData, body);
}

std::uint16_t CrcOf(const std::vector<std::uint8_t>& frame)
{
    return static_cast<std::uint16_t>(frame[frame.size() - 2] << 8 | frame.back());
}

class ExchangeRecorderTest : public testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/hx-recorder-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder = name;
        std::string error;
        recorder = Driver::CExchangeRecorder::Create(folder + "/run.jsonl", {"test 1.0", "v2.05", 1000}, error);
        ASSERT_NE(recorder, nullptr) << error;
        path.bus = 1;
        path.ports = {2};
        path.address = 3;
    }
    void TearDown() override
    {
        recorder.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    // Ends the recording and reads it as the replay does.
    Sim::Recording Replayed()
    {
        std::string error;
        EXPECT_TRUE(recorder->Keep(error)) << error;
        recorder.reset();
        Sim::Recording recording;
        EXPECT_TRUE(Sim::Recording::Load(folder + "/run.jsonl", recording, error)) << error;
        return recording;
    }
    void Exchange(const std::vector<std::uint8_t>& request, const std::vector<std::uint8_t>& answer)
    {
        recorder->Sent(path, request.data(), static_cast<std::uint32_t>(request.size()));
        recorder->Received(path, answer.data(), static_cast<std::uint32_t>(answer.size()), 0);
    }

    std::string folder;
    std::unique_ptr<Driver::CExchangeRecorder> recorder;
    Driver::DevicePath path;
};

}  // namespace

TEST_F(ExchangeRecorderTest, DataMessagesShareALinePerRun_AndEachTransferCountsItsOffsetsFromZero)
{
    const std::vector<std::uint8_t> begin = Frame(kReqXfrBegin, std::vector<std::uint8_t>(12, 0));
    const std::vector<std::uint8_t> begun = Frame(kAckXfrBegin, {0, 0});
    const std::vector<std::uint8_t> done = Frame(kAckXfrData, {0, 0});
    const std::vector<std::vector<std::uint8_t>> first = {Data(100, 1), Data(100, 2), Data(30, 3)};
    Exchange(begin, begun);
    for (const auto& data : first)
        Exchange(data, done);
    // A second transfer: its offsets start again from zero.
    Exchange(begin, begun);
    Exchange(Data(100, 4), done);
    // A message whose write fails has no acknowledgement: it keeps its own line.
    const std::vector<std::uint8_t> stalled = Data(100, 5);
    recorder->Sent(path, stalled.data(), static_cast<std::uint32_t>(stalled.size()));
    recorder->SendFailed(path, 32);

    const Sim::Recording recording = Replayed();
    std::vector<RecordedStep::Kind> kinds;
    for (const RecordedStep& step : recording.steps)
        kinds.push_back(step.kind);
    using K = RecordedStep::Kind;
    ASSERT_EQ(kinds, (std::vector<K>{K::Send, K::Receive, K::DataRun, K::Send, K::Receive, K::DataRun, K::Send,
                                     K::SendResult}));
    const RecordedStep& run = recording.steps[2];
    EXPECT_EQ(run.Describe(), "IT CReqXfrData x3 offset=0 data_length=100 last_length=30 crc=" + [&] {
        std::uint16_t crc = 0xFFFF;
        for (const auto& data : first)
            crc = Sim::DataRunCrc(crc, CrcOf(data));
        char text[8];
        std::snprintf(text, sizeof text, "0x%04X", crc);
        return std::string(text);
    }());
    EXPECT_EQ(run.frame, done) << "each message's acknowledgement";
    EXPECT_EQ(recording.steps[5].offset, 0u) << "the second transfer's first message";
    EXPECT_EQ(recording.steps[5].count, 1u);
    EXPECT_TRUE(recording.steps[6].isData);
    EXPECT_EQ(recording.steps[6].offset, 100u);
    EXPECT_EQ(recording.steps[6].crc, CrcOf(stalled));
    EXPECT_EQ(recording.steps[7].result, "stall");
}

// A run ends where the messages stop following each other: another acknowledgement (a
// refusal), or any other line.
TEST_F(ExchangeRecorderTest, ARunEndsAtAnotherAcknowledgementOrAnyOtherLine)
{
    const std::vector<std::uint8_t> done = Frame(kAckXfrData, {0, 0});
    const std::vector<std::uint8_t> refused = Frame(kAckXfrData, {0, 1});
    Exchange(Data(100, 1), done);
    Exchange(Data(100, 2), refused);
    Exchange(Data(100, 3), done);
    recorder->Result("failure");
    const Sim::Recording recording = Replayed();
    ASSERT_EQ(recording.steps.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(recording.steps[i].kind, RecordedStep::Kind::DataRun);
        EXPECT_EQ(recording.steps[i].offset, 100u * i);
        EXPECT_EQ(recording.steps[i].frame, i == 1 ? refused : done);
    }
    EXPECT_EQ(recording.steps[3].kind, RecordedStep::Kind::Other);
}

// A recorder without a file of its own (the recording beside each update's log) holds its lines
// until a file is attached: each file begins with its header, then what came since the previous
// file ended (the newest 2 MB of it at most), and reads back as a recording.
TEST_F(ExchangeRecorderTest, AHeldRecorder_StartsEachFileWithWhatCameSinceThePreviousOne)
{
    const std::unique_ptr<Driver::CExchangeRecorder> held =
        Driver::CExchangeRecorder::CreateHeld({"test 1.0", "v2.05", 1000});
    const std::uint8_t record[16] = {};
    // Far beyond what is held: the oldest go.
    for (int i = 0; i < 40000; ++i)
        held->Interrupt(path, record, sizeof record);
    const std::vector<std::uint8_t> begin = Frame(kReqXfrBegin, std::vector<std::uint8_t>(12, 0));
    held->Sent(path, begin.data(), static_cast<std::uint32_t>(begin.size()));
    std::string error;
    EXPECT_FALSE(held->Keep(error)) << "no file yet";

    const std::string first = folder + "/first.jsonl";
    ASSERT_TRUE(held->Attach(first, error)) << error;
    ASSERT_TRUE(held->Keep(error)) << error;
    held->Result("failed (contact lost or time-out)");
    held->Detach();
    held->Interrupt(path, record, sizeof record);
    const std::string second = folder + "/second.jsonl";
    ASSERT_TRUE(held->Attach(second, error)) << error;
    ASSERT_TRUE(held->Keep(error)) << error;
    held->Detach();

    using K = RecordedStep::Kind;
    Sim::Recording recording;
    ASSERT_TRUE(Sim::Recording::Load(first, recording, error)) << error;
    EXPECT_EQ(recording.header["tool"], "test 1.0");
    ASSERT_GT(recording.steps.size(), 2u);
    EXPECT_LT(recording.steps.size(), 40000u) << "the oldest held lines went";
    EXPECT_EQ(recording.steps[recording.steps.size() - 2].kind, K::Send) << "the newest were held";
    EXPECT_EQ(recording.steps.back().kind, K::Other) << "the result";
    EXPECT_LE(std::filesystem::file_size(first), 2u * 1024 * 1024 + 1024);

    ASSERT_TRUE(Sim::Recording::Load(second, recording, error)) << error;
    ASSERT_EQ(recording.steps.size(), 1u) << "only what came after the first file ended";
    EXPECT_EQ(recording.steps[0].kind, K::Interrupt);
    EXPECT_LT(recording.steps[0].ms, 1000.0) << "its times count from the first file's end";
}
