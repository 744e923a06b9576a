/*
 * Checks how CITProtocol brings an image to an instrument: it asks for the memory layout, erases
 * blocks, then sends begin, data and end requests. A typical test puts the expected conversation
 * on a CScriptedPort, calls StartImage and runs the event loop, where each matched frame releases
 * the scripted answer that drives the client's next step. It then checks that the script was used
 * up, what the finish and progress recorders collected, and the client's state. The client works
 * with the fixture's port, recorders and buffer, so tests that loop over cases drop it before they
 * make a new port.
 */
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EventLoop.h"
#include "ProgressRecorder.h"
#include "ScriptedPort.h"
#include "TransferScript.h"
#include "update/ITProtocol.h"

using namespace TestSupport;
using State = CITProtocol::State;

namespace {

// Keeps every report and not just the last, so a comparison with a list of one value also proves
// that the end was reported exactly once.
class CFinishRecorder : public IITFinish
{
public:
    void ITProtocolFinished(bool success) override { calls.push_back(success); }
    std::vector<bool> calls;
};

// The values rise by 7 and wrap at 256: 1, 8, 15, 22 and so on. They repeat only after 256 bytes,
// so neighbouring chunks of 8 differ (the second starts with 57) and a repeated or swapped chunk
// does not match its row.
std::vector<std::uint8_t> Bytes(std::size_t size, std::uint8_t seed = 1)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

// A transfer client on a scripted port, as the engine sets it up: registered, lent a
// transmit buffer of the instrument's message size.
class ITProtocolTest : public testing::Test
{
protected:
    // Any earlier client must be gone before this is called: the buffer is reassigned first, which
    // can move the storage that the old client was given.
    void Create(std::uint32_t messageSize, bool useDisplay = false)
    {
        // The fill is not zero, so a byte that is sent without having been written does not pass
        // for a zero.
        buffer.assign(messageSize, 0xEE);
        client = std::make_unique<CITProtocol>(port.get(), &finish, &progress, buffer.data(), messageSize, useDisplay);
        port->Register(client.get());
    }

    // Runs the transfer of `image` and the script until it settles.
    void Transfer(const std::vector<std::uint8_t>& image)
    {
        // The answers to the first request wait in the event queue, so the rest of the
        // conversation takes place inside RunPending.
        client->StartImage(image.data(), static_cast<std::uint32_t>(image.size()));
        RunPending();
    }

    // Sizes of the data requests sent.
    std::vector<std::uint32_t> DataLengths() const
    {
        std::vector<std::uint32_t> lengths;
        // Picks the data requests by the start of their decoded text. Such a frame is 22 bytes
        // longer than its data, so one of 30 bytes carries 8.
        for (const Frame& frame : port->Sent())
            if (Describe(frame).rfind("IT.ReqXfrData", 0) == 0)
                lengths.push_back(static_cast<std::uint32_t>(frame.size() - 22));
        return lengths;
    }

    // A fresh instrument; the client must be gone.
    void NewPort() { port = std::make_unique<CScriptedPort>(); }

    // The time scale is a static setting that outlives the test, so it is put back here, also
    // after a test that failed.
    void TearDown() override { Fenwix::Port::CTimeoutHandler::SetTimeScale(1); }

    // Members are destroyed in reverse order, so the client, declared last, goes before the port,
    // the recorders and the buffer it was given.
    std::unique_ptr<CScriptedPort> port = std::make_unique<CScriptedPort>();
    CProgressRecorder progress;
    CFinishRecorder finish;
    std::vector<std::uint8_t> buffer;
    std::unique_ptr<CITProtocol> client;
};

}  // namespace

// --- chunks, checksum, erase blocks --------------------------------------------------------

struct ChunkCase
{
    const char* what;
    std::uint32_t imageSize;
    std::uint32_t messageSize;
    // Data sizes in the order in which the requests must be sent.
    std::vector<std::uint32_t> lengths;
};

TEST_F(ITProtocolTest, ChunksFollowTheMessageSize)
{
    // A chunk is the message size less 22 bytes, at most 65536. With messages of 30 bytes it is 8,
    // so 20 bytes go as 8, 8 and 4. With messages of 100000 bytes the cap applies, and 70000 bytes
    // go as 65536 and 4464.
    const ChunkCase cases[] = {
        {"full chunks and a short last one", 20, 30, {8, 8, 4}},
        {"exact multiple: no empty data request", 24, 30, {8, 8, 8}},
        {"image smaller than a chunk", 3, 4096, {3}},
        {"a full data request fills the transmit buffer exactly", 4074, 4096, {4074}},
        {"chunk capped at 65536", 70000, 100000, {65536, 4464}},
    };
    for (const ChunkCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        NewPort();
        Create(c.messageSize);
        const std::vector<std::uint8_t> image = Bytes(c.imageSize);
        // The block size of 1 << 20 is larger than any image in the table, so each case erases one
        // block and differs only in its data requests.
        port->Script(TransferRows({&image, std::min<std::uint32_t>(c.messageSize - 22, 65536), 0x10000, 1 << 20, 1}));
        Transfer(image);
        EXPECT_TRUE(port->ScriptDone());
        EXPECT_EQ(DataLengths(), c.lengths);
        EXPECT_EQ(finish.calls, std::vector<bool>{true});
        EXPECT_EQ(client->GetState(), State::Transferred);
        client.reset();
        // The recorder belongs to the fixture and would otherwise carry this case's report into
        // the next one.
        finish.calls.clear();
    }
}

TEST_F(ITProtocolTest, EndChecksum_IsTheByteSumOfTheImage)
{
    Create(4096);
    const std::vector<std::uint8_t> abc = {'a', 'b', 'c'};
    // The end request is written out as bytes and not built with Frames::ReqXfrEnd, so the
    // checksum is tested against a fixed value: 0x61 + 0x62 + 0x63 = 0x126, seen as 01 26 in the
    // frame. One block of 0x1000 bytes covers the image, hence the single erase.
    port->Script({
        {Frames::ITQryInfo(), {Reply(Frames::ITRpyInfo(0x10000, 0x1000))}},
        {Frames::ReqErase(0), {Reply(Frames::AckErase(0))}},
        {Frames::ReqXfrBegin(0x10000, 3), {Reply(Frames::AckXfrBegin(0))}},
        {Frames::ReqXfrData(abc.data(), 3), {Reply(Frames::AckXfrData(0))}},
        {Frame{0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x06,
               0x01, 0x26, 0x4D, 0x74},
         {Reply(Frames::AckXfrEnd(0))}},
    });
    Transfer(abc);
    EXPECT_TRUE(port->ScriptDone());
    EXPECT_EQ(finish.calls, std::vector<bool>{true});
}

TEST_F(ITProtocolTest, EraseBlockCount_CoversTheImage)
{
    struct Case
    {
        const char* what;
        std::uint32_t imageSize;
        std::uint32_t blockSize;
        std::uint32_t blocks;
    };
    // The count is the image size divided by the block size, rounded up: 101 bytes in blocks of 10
    // need 11, and 99 bytes need 10.
    const Case cases[] = {
        {"block larger than the image", 100, 4096, 1},
        {"exact multiple", 100, 10, 10},
        {"one byte above a multiple", 101, 10, 11},
        {"one byte below a multiple", 99, 10, 10},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        NewPort();
        Create(4096);
        const std::vector<std::uint8_t> image = Bytes(c.imageSize);
        // The script holds exactly the given number of erase requests, so one too many or too few
        // meets the wrong row. The chunk of 4074 is larger than any of these images, which leaves
        // one data request per case.
        port->Script(TransferRows({&image, 4074, 0x20000, c.blockSize, c.blocks}));
        Transfer(image);
        EXPECT_TRUE(port->ScriptDone());
        client.reset();
    }
}

TEST_F(ITProtocolTest, WindowPercentages_RunTwiceFrom0To100)
{
    Create(30);  // chunks of 8
    const std::vector<std::uint8_t> image = Bytes(32);
    // 32 bytes make 4 blocks of 8 and 4 chunks of 8, so each step is worth 25 percent in both
    // phases. The first run up to 100 belongs to erasing and the second to sending.
    port->Script(TransferRows({&image, 8, 0, 8, 4}));
    Transfer(image);
    EXPECT_EQ(progress.Of("percent"),
              (std::vector<std::string>{"0", "25", "50", "75", "100", "0", "25", "50", "75", "100"}));
    EXPECT_EQ(progress.Of("message"),
              (std::vector<std::string>{"Freeing space for update...", "Sending update..."}));
}

TEST_F(ITProtocolTest, DisplayValues_FillErasingTo30_AndSendingFrom30To100)
{
    // 100 erase blocks and 100 chunks of 8 bytes: the window's percentage takes nearly every
    // value in each phase; the display gets it on its own scale.
    const std::vector<std::uint8_t> image = Bytes(800);
    // eraseShown has one entry per block, for 0 to 99 blocks done; its first entry stays 0.
    // dataShown needs one entry more, because it covers both 0 and all 100 chunks.
    std::vector<std::uint32_t> eraseShown(100), dataShown(101);
    // The value is cut to a whole window percentage first and then scaled and cut again; dividing
    // by 3.33 maps 0 to 100 onto 0 to 30. The order of the double operations matters, since
    // cutting exposes rounding: 29 / 100.0 * 100.0 comes out just below 29 and becomes 28.
    for (std::uint32_t i = 1; i < 100; ++i)
        eraseShown[i] = static_cast<std::uint32_t>(static_cast<std::int32_t>(i / 100.0 * 100.0) / 3.3333333333333335);
    // Dividing by 1.43 maps 0 to 100 onto 0 to 70, and adding 30 starts the sending phase where
    // erasing ends.
    for (std::uint32_t k = 0; k <= 100; ++k)
        dataShown[k] = static_cast<std::uint32_t>(static_cast<std::int32_t>(8.0 * k / 800 * 100.0) / 1.4285714285714286 + 30.0);
    // The scale's fixed points: window 3 -> 0, 4 -> 1, 50 -> 15, 99 -> 29 while erasing;
    // 0 and 1 -> 30, 2 -> 31, 50 -> 65, 99 -> 99, 100 -> 100 while sending.
    EXPECT_EQ((std::vector<std::uint32_t>{eraseShown[3], eraseShown[4], eraseShown[50], eraseShown[99]}),
              (std::vector<std::uint32_t>{0, 1, 15, 29}));
    EXPECT_EQ((std::vector<std::uint32_t>{dataShown[0], dataShown[1], dataShown[2], dataShown[50], dataShown[99], dataShown[100]}),
              (std::vector<std::uint32_t>{30, 30, 31, 65, 99, 100}));
    port->Script(TransferRows({&image, 8, 0, 8, 100, Display::WithoutText, eraseShown, dataShown}));
    Create(30, true);  // chunks of 8
    Transfer(image);
    EXPECT_TRUE(port->ScriptDone());
    EXPECT_EQ(finish.calls, std::vector<bool>{true});
}

TEST_F(ITProtocolTest, Display_ReceivesEveryValueFrom0To100_EachOnce)
{
    // Ten chunks per percent (as with a large image): each value the percentages reach goes
    // to the display once, in order, and the repeats are not sent.
    struct Case
    {
        const char* what;
        std::uint32_t blockSize;
        Display display;
        std::vector<std::uint32_t> eraseValues;  // the values the erase phase reaches
    };
    std::vector<std::uint32_t> everyEraseValue(30);
    // Gives 0 to 29. The value 30 is left out because it first appears with the sending phase.
    std::iota(everyEraseValue.begin(), everyEraseValue.end(), 0u);
    // 7 blocks step the window through 14, 28, 42, 57, 71 and 85 percent, which scale to 4, 8, 12,
    // 17, 21 and 25. A single block has no step between start and end, so only 0 is shown.
    const Case cases[] = {
        {"100 blocks reach every erase value", 80, Display::WithText, everyEraseValue},
        {"7 blocks reach some", 1143, Display::WithoutText, {0, 4, 8, 12, 17, 21, 25}},
        {"1 block reaches 0 only", 8000, Display::WithText, {0}},
    };
    const std::vector<std::uint8_t> image = Bytes(8000);
    const std::uint32_t chunks = 1000;  // of 8 bytes
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Rounds up like the client's own block count: 8000 bytes in blocks of 1143 give 9142 /
        // 1143, which is 7.
        const std::uint32_t blocks = (8000 + c.blockSize - 1) / c.blockSize;
        std::vector<std::uint32_t> eraseShown(blocks), dataShown(chunks + 1);
        for (std::uint32_t i = 1; i < blocks; ++i)
            eraseShown[i] = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<double>(i) / blocks * 100.0) / 3.3333333333333335);
        for (std::uint32_t k = 0; k <= chunks; ++k)
            dataShown[k] = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<double>(k) / chunks * 100.0) / 1.4285714285714286 + 30.0);
        NewPort();
        port->Script(TransferRows({&image, 8, 0, c.blockSize, blocks, c.display, eraseShown, dataShown}));
        Create(30, true);
        Transfer(image);
        EXPECT_TRUE(port->ScriptDone());

        // The erase values of the case, then 30 to 100 once each. The 1000 chunks produce every
        // sending value several times over, so a repeat that was sent would make the lists differ.
        std::vector<std::string> expected;
        for (std::uint32_t value : c.eraseValues)
            expected.push_back(std::to_string(value));
        for (std::uint32_t value = 30; value <= 100; ++value)
            expected.push_back(std::to_string(value));
        std::vector<std::string> shown;
        // Reads the values back from the frames really sent. The value is the last field that
        // Describe prints for a progress request, so it starts after the last "=".
        for (const std::string& description : port->SentDescriptions())
            if (description.rfind("UI.ReqProgress", 0) == 0)
                shown.push_back(description.substr(description.rfind('=') + 1));
        EXPECT_EQ(shown, expected);
        client.reset();
    }
}

// --- failures ------------------------------------------------------------------------------

struct FailureCase
{
    const char* what;
    std::vector<ExchangeRow> rows;      // the conversation up to the failure
    // The last message shown; earlier ones, such as the progress texts, are not compared.
    std::string message;
    UpdateFailure failure;
};


TEST_F(ITProtocolTest, EveryFailure_ShowsItsText_EndsFailed_AndIsReportedOnce)
{
    // With blocks of 8 and chunks of 8, 10 bytes need two of each, so a case can fail at the
    // second erase or the second data request. Cases that are not about erasing use a block size
    // of 64 and get by with one erase.
    const std::vector<std::uint8_t> image = Bytes(10);
    const Frame info = Frames::ITRpyInfo(0x10000, 8);
    const UpdateFailure step = UpdateFailure::StepFailed;
    // Each conversation stops at the row whose answer causes the failure. The number in the "State
    // seems broken" texts depends on the step reached: 9 while the layout is awaited, 11 while
    // erasing, 12 while the begin request is unanswered and 14 during the data.
    const FailureCase cases[] = {
        {"reply to the layout query in the wrong state",
         {{Frames::ITQryInfo(), {Reply(info)}}, {Frames::ReqErase(0), {Reply(info)}}},
         "Unexpected CRpyInfo message. State seems broken (11).", step},
        {"erase acknowledgement before the layout",
         {{Frames::ITQryInfo(), {Reply(Frames::AckErase(0))}}},
         "Unexpected CAckErase message. State seems broken (9).", step},
        {"begin acknowledgement while erasing",
         {{Frames::ITQryInfo(), {Reply(info)}}, {Frames::ReqErase(0), {Reply(Frames::AckXfrBegin(0))}}},
         "Unexpected CAckXfrBegin message. State seems broken (11).", step},
        {"data acknowledgement before the begin was acknowledged",
         {{Frames::ITQryInfo(), {Reply(info)}},
          {Frames::ReqErase(0), {Reply(Frames::AckErase(0))}},
          {Frames::ReqErase(1), {Reply(Frames::AckErase(0))}},
          {Frames::ReqXfrBegin(0x10000, 10), {Reply(Frames::AckXfrData(0))}}},
         "Unexpected CAckXfrData message. State seems broken (12).", step},
        {"end acknowledgement during the data",
         {{Frames::ITQryInfo(), {Reply(info)}},
          {Frames::ReqErase(0), {Reply(Frames::AckErase(0))}},
          {Frames::ReqErase(1), {Reply(Frames::AckErase(0))}},
          {Frames::ReqXfrBegin(0x10000, 10), {Reply(Frames::AckXfrBegin(0))}},
          {Frames::ReqXfrData(image.data(), 8), {Reply(Frames::AckXfrEnd(0))}}},
         "Unexpected CAckXfrEnd message. State seems broken (14).", step},
        {"begin refused",
         {{Frames::ITQryInfo(), {Reply(Frames::ITRpyInfo(0x10000, 64))}},
          {Frames::ReqErase(0), {Reply(Frames::AckErase(0))}},
          {Frames::ReqXfrBegin(0x10000, 10), {Reply(Frames::AckXfrBegin(3))}}},
         "ERROR: Unable to initiate data transfer.", step},
        {"empty memory layout", {{Frames::ITQryInfo(), {Reply(Frames::ITRpyInfo(0, 0, 0))}}},
         "ERROR: The instrument reports no memory to receive the update.", step},
        {"second erase refused",
         {{Frames::ITQryInfo(), {Reply(info)}},
          {Frames::ReqErase(0), {Reply(Frames::AckErase(0))}},
          {Frames::ReqErase(1), {Reply(Frames::AckErase(1))}}},
         "ERROR: The instrument refused to erase block 1 (status 1).", step},
        {"second data chunk refused",
         {{Frames::ITQryInfo(), {Reply(Frames::ITRpyInfo(0x10000, 64))}},
          {Frames::ReqErase(0), {Reply(Frames::AckErase(0))}},
          {Frames::ReqXfrBegin(0x10000, 10), {Reply(Frames::AckXfrBegin(0))}},
          {Frames::ReqXfrData(image.data(), 8), {Reply(Frames::AckXfrData(0))}},
          {Frames::ReqXfrData(image.data() + 8, 2), {Reply(Frames::AckXfrData(9))}}},
         "ERROR: The instrument refused the update's data at byte 8 (status 9).", step},
        {"end refused",
         {{Frames::ITQryInfo(), {Reply(Frames::ITRpyInfo(0x10000, 64))}},
          {Frames::ReqErase(0), {Reply(Frames::AckErase(0))}},
          {Frames::ReqXfrBegin(0x10000, 10), {Reply(Frames::AckXfrBegin(0))}},
          {Frames::ReqXfrData(image.data(), 8), {Reply(Frames::AckXfrData(0))}},
          {Frames::ReqXfrData(image.data() + 8, 2), {Reply(Frames::AckXfrData(0))}},
          {Frames::ReqXfrEnd(0), {Reply(Frames::AckXfrEnd(6))}}},
         "ERROR: The instrument refused to end the transfer (status 6).", step},
        {"port error while erasing",
         {{Frames::ITQryInfo(), {Reply(info)}}, {Frames::ReqErase(0), {PortFailure(19, 5)}}},
         "CITProtocol::OnError 19 (Scripted port error 19 (5))", UpdateFailure::ContactLost},
        {"framing error: bad CRC",
         {{Frames::ITQryInfo(), {Reply(Frame{0, 0, 0, 0x12, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0})}}},
         "CITProtocol::OnError 2 (Message CRC error)", UpdateFailure::ContactLost},
        {"erase block size of 0", {{Frames::ITQryInfo(), {Reply(Frames::ITRpyInfo(0x10000, 0))}}},
         "ERROR: The instrument reports an erase block size of 0.", step},
        {"image larger than the area: nothing is erased",
         {{Frames::ITQryInfo(), {Reply(Frames::ITRpyInfo(0x10000, 8, 1, 9))}}},
         "ERROR: The OS image is 10 bytes, but the instrument has room for only 9 bytes; the instrument "
         "was not changed. Use an OS image made for this instrument, and switch the instrument off and on "
         "to start its OS again.",
         UpdateFailure::Image},
    };
    for (const FailureCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        NewPort();
        progress.Clear();
        finish.calls.clear();
        Create(30);  // chunks of 8
        // The end checksum of the "end refused" case is the image's.
        std::vector<ExchangeRow> rows = c.rows;
        // A last row that expects checksum 0 only marks the place. Rows compare whole frames, so
        // the image's real sum goes in: the ten bytes 1, 8, up to 64 add up to 325.
        if (rows.back().expected == Frames::ReqXfrEnd(0))
            rows.back().expected = Frames::ReqXfrEnd(Quorl::Sum16(image.data(), image.size(), 0));
        port->Script(rows);
        Transfer(image);
        // Also shows that nothing was sent after the failure, because a frame beyond the last row
        // breaks the script. In the case of the image that is too large, this proves that no erase
        // request went out.
        EXPECT_TRUE(port->ScriptDone());
        EXPECT_EQ(client->GetState(), State::Failed);
        EXPECT_FALSE(client->IsRunning());
        EXPECT_EQ(finish.calls, std::vector<bool>{false});
        EXPECT_EQ(client->GetFailure(), c.failure);
        // For a port error the text in brackets comes from the port: the failure with code 19 and
        // detail 5 appears as "Scripted port error 19 (5)". The framing error takes the same way,
        // since Perform passes the code that Receive returns on to the protocols.
        EXPECT_EQ(progress.Last("message"), c.message);

        // What arrives after the failure is not reported again.
        port->PostEvent(Reply(Frames::AckXfrData(0)));
        // A second report would make the list of finish calls longer than one.
        RunPending();
        EXPECT_EQ(finish.calls, std::vector<bool>{false});
        client.reset();
    }
}

TEST_F(ITProtocolTest, DisplayCallbacksInTheWrongState_FailWithTheirText)
{
    // This client runs without the display and is waiting for the layout, so a callback from the
    // display side does not fit its state. The test calls the callbacks itself and needs no event
    // loop, as they fail the transfer before they return.
    Create(4096);
    port->Expect(Frames::ITQryInfo());
    const std::vector<std::uint8_t> image = Bytes(10);
    client->StartImage(image.data(), 10);
    client->OnInfoRecevied(false, 0, nullptr);
    EXPECT_EQ(progress.Last("message"), "Unexpected OnInfoRecevied. State seems broken (9).");
    EXPECT_EQ(client->GetState(), State::Failed);

    client.reset();
    // The port is kept, so the next expected row is appended to a script whose first row has
    // already been used.
    Create(4096);
    port->Expect(Frames::ITQryInfo());
    client->StartImage(image.data(), 10);
    client->OnBeginAcked(false);
    EXPECT_EQ(progress.Last("message"), "Unexpected AfterUIBegin. State seems broken (9).");
    EXPECT_EQ(client->GetState(), State::Failed);
}

TEST_F(ITProtocolTest, Countdown_ElapsesWithoutAnswer_AndFailsWithTheTimeoutText)
{
    // Makes the countdown elapse sooner; the duration that GetTimeoutDuration gives is still
    // 20000.
    Fenwix::Port::CTimeoutHandler::SetTimeScale(100);
    Create(4096);
    port->Expect(Frames::ITQryInfo());
    const std::vector<std::uint8_t> image = Bytes(10);
    client->StartImage(image.data(), 10);
    EXPECT_TRUE(client->IsRunning());
    EXPECT_EQ(client->GetTimeoutDuration(), 20000);
    EXPECT_TRUE(RunUntil([&] { return client->GetState() == State::Failed; }));
    EXPECT_EQ(progress.Last("message"), "ERROR: Timeout: No reply from synth");
}

TEST_F(ITProtocolTest, UnusableStart_IsRefusedWithAMessage_AndNothingIsSent)
{
    struct Case
    {
        const char* what;
        std::uint32_t messageSize;
        std::uint32_t imageSize;
        std::string message;
        UpdateFailure failure;
    };
    const UpdateFailure step = UpdateFailure::StepFailed;
    // The minimum of 30 leaves 8 bytes of data beside the 22 bytes around them. 29 is the largest
    // size that is refused, although 7 bytes of data would still fit.
    const Case cases[] = {
        {"no message size", 0, 10, "ERROR: The instrument accepts messages of only 0 bytes; the update needs at least 30.", step},
        {"no room for data", 22, 10, "ERROR: The instrument accepts messages of only 22 bytes; the update needs at least 30.", step},
        {"no room for the begin request", 29, 10, "ERROR: The instrument accepts messages of only 29 bytes; the update needs at least 30.", step},
        {"empty image", 4096, 0, "ERROR: The update image is empty.", UpdateFailure::Image},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        progress.Clear();
        finish.calls.clear();
        Create(c.messageSize);
        const std::vector<std::uint8_t> image = Bytes(c.imageSize);
        // StartImage returns true for a refused start too; the refusal shows only in the message,
        // the state and the finish report.
        EXPECT_TRUE(client->StartImage(image.data(), c.imageSize));
        RunPending();
        EXPECT_EQ(progress.Last("message"), c.message);
        EXPECT_EQ(client->GetState(), State::Failed);
        EXPECT_EQ(finish.calls, std::vector<bool>{false});
        EXPECT_EQ(client->GetFailure(), c.failure);
        // The port is not replaced between the cases, so this covers the earlier ones as well.
        EXPECT_TRUE(port->Sent().empty());
        client.reset();
    }
}

TEST_F(ITProtocolTest, ImageThatFillsTheAreaExactly_IsErasedAndSent)
{
    Create(30);  // chunks of 8
    const std::vector<std::uint8_t> image = Bytes(10);
    std::vector<ExchangeRow> rows = TransferRows({&image, 8, 0x10000, 8, 2});
    // The first row is the layout query, and its answer now gives an area of 10 bytes, the size of
    // the image. The two erase blocks span 16 bytes, so it is the image and not the erased range
    // that has to fit the area.
    rows.front().then = {Reply(Frames::ITRpyInfo(0x10000, 8, 1, 10))};
    port->Script(rows);
    Transfer(image);
    EXPECT_TRUE(port->ScriptDone());
    EXPECT_EQ(finish.calls, std::vector<bool>{true});
}

TEST_F(ITProtocolTest, AfterTheTransfer_PortErrorsAreIgnored)
{
    Create(4096);
    const std::vector<std::uint8_t> image = Bytes(10);
    port->Script(TransferRows({&image, 4074, 0, 4096, 1}));
    Transfer(image);
    // Stops the test here if the transfer did not succeed, since the checks below are about a
    // finished one.
    ASSERT_EQ(finish.calls, std::vector<bool>{true});
    // Drops the messages of the transfer, so that anything recorded from here on comes from the
    // port error.
    progress.Clear();
    port->PostEvent(PortFailure(19));
    RunPending();
    EXPECT_TRUE(progress.Calls().empty());
    EXPECT_EQ(client->GetState(), State::Transferred);
}

TEST_F(ITProtocolTest, StrayAckReset_LeavesTheCountdownRunning_SoTheWaitStillEnds)
{
    Fenwix::Port::CTimeoutHandler::SetTimeScale(100);
    Create(4096);
    // The only answer is an acknowledgement that this step does not wait for; after it the
    // instrument stays silent.
    port->Expect(Frames::ITQryInfo(), {Reply(Frames::AckReset(0))});
    const std::vector<std::uint8_t> image = Bytes(10);
    client->StartImage(image.data(), 10);
    RunPending();
    EXPECT_TRUE(client->IsRunning());
    EXPECT_EQ(client->GetState(), State::AwaitTargetInfo);
    EXPECT_TRUE(progress.Calls().empty());
    // Nothing is left to arrive, so only the countdown can end the wait. If the stray answer had
    // stopped it, the state would never become Failed.
    EXPECT_TRUE(RunUntil([&] { return client->GetState() == State::Failed; }));
    EXPECT_EQ(progress.Last("message"), "ERROR: Timeout: No reply from synth");
    EXPECT_EQ(finish.calls, std::vector<bool>{false});
    EXPECT_EQ(client->GetFailure(), UpdateFailure::ContactLost);
}

// --- the display client's failures are not the transfer's -----------------------------------

TEST_F(ITProtocolTest, DisplayInfoRefused_TransferGoesOnWithoutShowingAnything)
{
    Create(4096, true);
    const std::vector<std::uint8_t> image = Bytes(10);
    // The result of 1 refuses the query although the reply lists items. The next row is already
    // the IT layout query, so a display begin request would break the script.
    port->Expect(Frames::UIQryInfo(), {Reply(Frames::UIRpyInfo(1, {{0, 2, 0}, {0, 0, 0}}))});
    port->Script(TransferRows({&image, 4074, 0, 4096, 1}));
    Transfer(image);
    EXPECT_TRUE(port->ScriptDone());
    EXPECT_EQ(finish.calls, std::vector<bool>{true});
}

TEST_F(ITProtocolTest, DisplayBeginAndEndRefused_TransferGoesOnAndFinishes)
{
    Create(4096, true);
    const std::vector<std::uint8_t> image = Bytes(10);
    // One erase block and one chunk: the display gets 0 while erasing, 30 before the data and 100
    // after it.
    std::vector<ExchangeRow> rows = TransferRows({&image, 4074, 0, 4096, 1, Display::WithText, {0}, {30, 100}});
    // With the display in use, row 0 is its info query and row 1 its begin request, while the last
    // row is its end request. Only these answers change, so the text and progress rows must still
    // be sent.
    rows[1].then = {Reply(Frames::UIAckBegin(5))};   // begin refused: the display still shows
    rows.back().then = {Reply(Frames::UIAckEnd(5))};  // end refused
    port->Script(rows);
    Transfer(image);
    EXPECT_TRUE(port->ScriptDone());
    EXPECT_EQ(finish.calls, std::vector<bool>{true});
}

TEST_F(ITProtocolTest, SilentDisplay_DoesNotStallTheTransfer)
{
    Fenwix::Port::CTimeoutHandler::SetTimeScale(100);
    const std::vector<std::uint8_t> image = Bytes(10);
    struct Case
    {
        const char* what;
        std::size_t silentRow;   // the display request left unanswered
    };
    // Unanswered info and begin: the transfer goes on without the display; unanswered end: the
    // transfer is reported as done.
    for (const Case& c : {Case{"info", 0}, Case{"begin", 1}})
    {
        SCOPED_TRACE(c.what);
        NewPort();
        Create(4096, true);
        std::vector<ExchangeRow> rows = {
            {Frames::UIQryInfo(), {Reply(Frames::UIRpyInfo(0, DisplayItems(Display::WithText)))}},
            {Frames::UIReqBegin(), {Reply(Frames::UIAckBegin(0))}},
        };
        // Keeps the display rows up to the silent one, whose answer is then removed. For "info"
        // that is the query alone; for "begin" the query is still answered. The plain transfer
        // rows that follow contain no display frame.
        rows.resize(c.silentRow + 1);
        rows.back().then.clear();
        port->Script(rows);
        port->Script(TransferRows({&image, 4074, 0, 4096, 1}));
        client->StartImage(image.data(), 10);
        // No event is pending while the display is silent, so the test has to wait for real time
        // to pass instead of running only what is queued.
        EXPECT_TRUE(RunUntil([&] { return !finish.calls.empty(); }));
        EXPECT_TRUE(port->ScriptDone());
        EXPECT_EQ(finish.calls, std::vector<bool>{true});
        // The wait above ends as soon as a report exists, so a report left over from one case
        // would end the next one at once.
        finish.calls.clear();
        client.reset();
    }

    NewPort();
    Create(4096, true);
    std::vector<ExchangeRow> rows = TransferRows({&image, 4074, 0, 4096, 1, Display::WithoutText, {0}, {30, 100}});
    // The last row is the display's end request. By then the instrument has acknowledged the whole
    // image, so the silence must not turn the result into a failure.
    rows.back().then.clear();
    port->Script(rows);
    client->StartImage(image.data(), 10);
    EXPECT_TRUE(RunUntil([&] { return !finish.calls.empty(); }));
    EXPECT_EQ(finish.calls, std::vector<bool>{true});
    EXPECT_TRUE(port->ScriptDone());
}

TEST_F(ITProtocolTest, PortErrorWhileTheDisplayIsBeingUpdated_FailsTheStepThatFollows)
{
    // A port that reports a failure while a display frame is being sent: the step after the
    // display update finds the transfer failed.
    struct Case
    {
        const char* what;
        std::string failingFrame;   // decoded prefix of the display frame whose send fails
        Display display;
        std::string message;
    };
    const Case cases[] = {
        {"text", "UI.ReqText", Display::WithText, "Unexpected AfterUIText. State seems broken (2)."},
        {"progress", "UI.ReqProgress", Display::WithoutText, "ERROR: Progress sending failed"},
    };
    const std::vector<std::uint8_t> image = Bytes(10);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        NewPort();
        progress.Clear();
        CScriptedPort& instrument = *port;
        const Frame displayInfo = Frames::UIRpyInfo(0, DisplayItems(c.display));
        // A script cannot do this, because its events run only after the send has returned. The
        // responder posts the ordinary answers to the event queue but performs the port failure at
        // once, while the client is still inside its send call.
        port->SetResponder([&](const std::uint8_t* frame, std::size_t size) {
            const std::string sent = Describe(frame, size);
            if (sent == "UI.QryInfo")
                instrument.PostEvent(Reply(displayInfo));
            else if (sent == "UI.ReqBegin")
                instrument.PostEvent(Reply(Frames::UIAckBegin(0)));
            else if (sent == "IT.QryInfo")
                instrument.PostEvent(Reply(Frames::ITRpyInfo(0, 64)));
            else if (sent.rfind(c.failingFrame, 0) == 0)
                instrument.Perform(PortFailure(20));
        });
        Create(4096, true);
        Transfer(image);
        // Two messages in this order: the port error, shown during the send, and then the text of
        // the step that finds the transfer already failed.
        EXPECT_EQ(progress.Of("message"),
                  (std::vector<std::string>{"CITProtocol::OnError 20 (Scripted port error 20 (0))", c.message}));
        EXPECT_EQ(client->GetState(), State::Failed);
        // The responder refers to variables of this pass through the loop, so the client goes
        // before they do and can send nothing more.
        client.reset();
    }
}
