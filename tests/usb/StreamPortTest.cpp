// Factory, streams and the host's USB port against the simulated instrument: waiting and
// opening, handler chains, frames in and out, transport and framing failures as port errors.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "core/ProtocolBase.h"
#include "host/PortUSB.h"
#include "host/PortUSBEvent.h"
#include "platform/Error.h"
#include "sim/SimulatedInstrument.h"
#include "usb/Factory.h"
#include "usb/StreamDuplex.h"
#include "usb/USBMan.h"

using namespace Fenwix::USB;
using Fenwix::Port::CPortUSB;
using Quorl::Port::CPortError;
using TestSupport::RunUntil;

namespace {

// A protocol of the Ctrl slot that records what its port tells it.
class CRecordingProtocol : public Quorl::Port::CProtocolBase
{
public:
    explicit CRecordingProtocol(Quorl::Port::CPortBase* port) : CProtocolBase(port, 0) {}
    std::vector<std::string> calls;

    void Receive(Quorl::CMsgBuffer&, const Quorl::Port::CMsgHeader& header) override
    {
        // Just the message id is kept: the answer to the version query shows up as "frame 1".
        calls.push_back("frame " + std::to_string(header.messageId));
    }
    void OnConnect() override { calls.push_back("connect"); }
    void OnDisconnect() override { calls.push_back("disconnect"); }
    void OnError(const CPortError& e) override
    {
        calls.push_back("error " + std::to_string(e.code) + " " + std::to_string(e.detail));
    }
    void OnSendComplete(std::int32_t id) override { calls.push_back("sent " + std::to_string(id)); }
    std::uint32_t GetProtocolId() const override { return 7; }

    // Counts whole entries, so "error 2" does not match an entry "error 2 0".
    int Count(const std::string& call) const { return static_cast<int>(std::count(calls.begin(), calls.end(), call)); }
};

// The window: records the texts of what reaches the end of the chains.
class CSink : public wxEvtHandler
{
public:
    // None of these handlers skips, so an event ends here. A device event in the list also tells
    // that no stream earlier in the chain kept it for itself.
    CSink()
    {
        using namespace Fenwix::Port;
        Bind(EVT_PORT_CONNECTED, [this](CPortUSBEvent& e) { lines.push_back("connected " + e.text); });
        Bind(EVT_PORT_DISCONNECTED, [this](CPortUSBEvent&) { lines.push_back("disconnected"); });
        Bind(EVT_PORT_ERROR, [this](CPortUSBEvent& e) { lines.push_back("port-error " + e.text); });
        Bind(EVT_USB_DEVICE_ADDED, [this](CEvent& e) { lines.push_back("added " + std::to_string(e.slot)); });
        Bind(EVT_USB_DEVICE_REMOVED, [this](CEvent& e) { lines.push_back("removed " + std::to_string(e.slot)); });
        Bind(EVT_USB_STREAM_OPENED, [this](CEvent& e) { lines.push_back("opened " + std::to_string(e.slot)); });
        Bind(EVT_USB_STREAM_ERROR, [this](CResultEvent& e) {
            lines.push_back("stream-error " + std::to_string(e.result.code) + " slot " + std::to_string(e.slot));
        });
    }
    bool Has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    std::vector<std::string> lines;
};

// Builds the query in the caller's storage and returns the id from Send, or -1 when the send is
// refused. CMsgBuffer takes its size in bits, hence 64 * 8 for 64 bytes. The storage has to
// outlive this call, as a test sends the same bytes again.
std::int32_t WriteVersionQuery(Quorl::Port::CProtocolBase& protocol, std::vector<uint8_t>& storage)
{
    storage.assign(64, 0);
    Quorl::CMsgBuffer buffer(storage.data(), 64 * 8);
    protocol.BeginWrite(buffer, 0, nullptr);
    protocol.EndWrite(buffer);
    return protocol.Send(buffer);
}

Sim::MessageMatch Match(std::uint32_t protocol, std::uint32_t message)
{
    Sim::MessageMatch match;
    match.protocol = protocol;
    match.message = message;
    return match;
}

class StreamPortTest : public testing::Test
{
protected:
    // Each object is built on the one before it: the factory reports to the sink, the port opens
    // its stream through the factory, and the protocol registers with the port. With noWait set, a
    // port that finds no device gets no stream at all instead of one that waits.
    void Start(const Sim::SimOptions& options = Sim::SimOptions(), bool noWait = false)
    {
        sim = std::make_unique<Sim::CSimulatedInstrument>(options);
        factory = std::make_unique<CFactory>(&sink, -1);
        port = std::make_unique<CPortUSB>(factory.get(), USBDeviceFilter(11, 0), &sink, noWait);
        protocol = std::make_unique<CRecordingProtocol>(port.get());
        port->Register(protocol.get());
    }
    void StartConnected(const Sim::SimOptions& options = Sim::SimOptions())
    {
        Start(options);
        // Connecting needs the event loop, so Start alone leaves the port unconnected.
        ASSERT_TRUE(RunUntil([&] { return protocol->Count("connect") == 1; }));
    }
    void TearDown() override
    {
        // Undoes Start in reverse. The port is null when a test has destroyed it itself, and then
        // there is nothing to unregister from; resetting an empty pointer again does nothing. The
        // final RunPending drains what is still queued while the sink is alive.
        if (port && protocol)
            port->Unregister(protocol.get());
        protocol.reset();
        port.reset();
        factory.reset();
        sim.reset();
        TestSupport::RunPending();
    }

    CSink sink;
    std::unique_ptr<Sim::CSimulatedInstrument> sim;
    std::unique_ptr<CFactory> factory;
    std::unique_ptr<CPortUSB> port;
    std::unique_ptr<CRecordingProtocol> protocol;
    std::vector<uint8_t> transmit;
};

TEST(PortUSB, Conversions_FollowTheCodeTable)
{
    struct Case {
        int usb, port, back;
    };
    // Most codes move up by 12 and back, as 7 to 19 to 7. Code 25 is the exception: it shares port
    // code 36 with 24 and so returns as 24. Code 33, and codes outside the table such as -1 and
    // 100, become 45, which returns as 34, the unknown result.
    const Case cases[] = {{0, 0, 0},   {1, 13, 1},   {7, 19, 7},   {19, 31, 19}, {24, 36, 24}, {25, 36, 24},
                          {26, 38, 26}, {32, 44, 32}, {33, 45, 34}, {-1, 45, 34}, {100, 45, 34}};
    for (const Case& c : cases) {
        const CPortError e = CPortUSB::ToPortError(USBResult{c.usb, 5});
        EXPECT_EQ(e.code, c.port) << c.usb;
        EXPECT_EQ(e.detail, 5u);
        EXPECT_EQ(CPortUSB::ToUSBResult(e).code, c.back) << c.usb;
    }
    // Port codes with no USB counterpart give 34. Port code 37, which would be 25 + 12, is not
    // produced by the forward conversion but still maps to 24.
    for (int code : {1, 12, 37, 46, -3})
        EXPECT_EQ(CPortUSB::ToUSBResult(CPortError{code, 0}).code, code == 37 ? 24 : 34) << code;
}

TEST_F(StreamPortTest, NoWaitWithoutDevice_HasNoStreamAndAnswersTheEmptyRecord)
{
    Sim::SimOptions options;
    options.plugged = false;
    Start(options, true);
    EXPECT_FALSE(port->IsConnected());
    // Without a stream the port answers the address of the shared empty record and not null, so
    // callers can read fields from it.
    EXPECT_EQ(port->GetDeviceInfo(), &CUSBDeviceInfo::Empty());
    EXPECT_FALSE(port->Reconnect());
    EXPECT_EQ(port->GetPortInfo(), 0u);
    EXPECT_EQ(protocol->calls, std::vector<std::string>{}) << "no OnConnect at registration";
}

TEST_F(StreamPortTest, WaitingStream_OpensTheArrivingDeviceAndTheProtocolsHearOfIt)
{
    Start();
    // A waiting port has a stream but no device, and answers null. This differs from the port
    // without a stream, which answers the empty record.
    EXPECT_EQ(port->GetDeviceInfo(), nullptr);
    ASSERT_TRUE(RunUntil([&] { return protocol->Count("connect") == 1; }));
    EXPECT_TRUE(port->IsConnected());
    EXPECT_EQ(port->GetPortInfo(), 49152u);
    EXPECT_TRUE(sink.Has("connected Vell Karsto HX"));
    EXPECT_FALSE(sink.Has("added 0")) << "the stream that took the device processed its event";

    CRecordingProtocol late(port.get());
    port->Register(&late);
    EXPECT_EQ(late.calls, std::vector<std::string>{"connect"}) << "registration while open connects at once";
    // The port holds a pointer to this local object, so it must be unregistered before the scope
    // ends.
    port->Unregister(&late);
}

TEST_F(StreamPortTest, FrameOutAndAnswerIn_ReachTheSenderAndTheProtocolSlot)
{
    StartConnected();
    const std::int32_t id = WriteVersionQuery(*protocol, transmit);
    ASSERT_GE(id, 0);
    ASSERT_TRUE(RunUntil([&] { return protocol->Count("frame 1") == 1; }));
    // The completion carries the id that Send returned, which ties it to this sender. It is
    // awaited separately from the answer, as the test assumes no order between the two.
    ASSERT_TRUE(RunUntil([&] { return protocol->Count("sent " + std::to_string(id)) == 1; }));

    // A synchronous write completes with context 0, which names no sender.
    Quorl::CMsgBuffer again(transmit.data(), 64u * 8);
    // The position marks the end of the frame in bits: 18 bytes are 144. The bytes are those that
    // WriteVersionQuery left in transmit.
    again.SetPos(18 * 8);
    port->SendSync(protocol.get(), again);
    ASSERT_TRUE(RunUntil([&] { return protocol->Count("frame 1") == 2; }));
    // Lets a completion that was wrongly passed to the protocol arrive before the count, which
    // must stay at the one from the asynchronous send.
    TestSupport::RunPending();
    EXPECT_EQ(std::count_if(protocol->calls.begin(), protocol->calls.end(),
                            [](const std::string& c) { return c.rfind("sent ", 0) == 0; }),
              1);
}

TEST_F(StreamPortTest, AnswerWithBadCrc_IsAnErrorForEveryProtocolAndNotDispatched)
{
    Sim::SimOptions options;
    // The fault applies to the exchange with protocol 7, message 0, which is the version query.
    options.faults.badCrc = Match(7, 0);
    StartConnected(options);
    WriteVersionQuery(*protocol, transmit);
    ASSERT_TRUE(RunUntil([&] { return protocol->Count("error 2 0") == 1; }));
    // The error proves that the answer has arrived, so a count of 0 means it was held back and not
    // that it is still on its way.
    EXPECT_EQ(protocol->Count("frame 1"), 0);
    EXPECT_TRUE(sink.Has("port-error Message CRC error"));
}

TEST_F(StreamPortTest, DeviceLeaves_DisconnectsAndKeepsTheLastMessageSize)
{
    StartConnected();
    sim->Unplug();
    ASSERT_TRUE(RunUntil([&] { return protocol->Count("disconnect") == 1; }));
    EXPECT_FALSE(port->IsConnected());
    EXPECT_EQ(port->GetDeviceInfo(), nullptr);
    // The last known value stays after the device has left, whereas a port that never had a device
    // answers 0.
    EXPECT_EQ(port->GetPortInfo(), 49152u);
    EXPECT_TRUE(sink.Has("disconnected"));

    transmit.assign(18, 0);
    Quorl::CMsgBuffer empty(transmit.data(), 18u * 8);
    EXPECT_EQ(protocol->Send(empty), -1) << "a send without a device is refused";
    // No event loop runs between Send and this check, so the sender hears of the refusal before
    // Send returns. The content of the buffer plays no part.
    EXPECT_EQ(protocol->calls.back(), "error 20 " + std::to_string(Platform::kErrDeviceGone));

    sim->Plug();
    ASSERT_TRUE(RunUntil([&] { return protocol->Count("connect") == 2; })) << "the same stream opens it again";
}

TEST_F(StreamPortTest, DestroyingThePort_DisconnectsTheProtocolsStillRegistered)
{
    StartConnected();
    // The protocol is still registered on purpose. The port must tell it of the disconnect from
    // its destructor, and the protocol must then be destructible without its port.
    port.reset();
    EXPECT_EQ(protocol->calls.back(), "disconnect");
    protocol.reset();
}

TEST_F(StreamPortTest, ReadFailure_TextOfItsPortErrorIsTheTransportText)
{
    Start();
    const CPortError error = CPortUSB::ToPortError(USBResult{7, EIO});
    EXPECT_EQ(error.code, 19);
    // Code 19 is a converted transport error, so the text names the failed transfer and adds the
    // system's text for the detail. Code 3 lies below the converted range and has a fixed text of
    // its own.
    EXPECT_EQ(port->GetErrorText(error), "Bulk pipe read failed: " + Platform::ErrorText(EIO));
    EXPECT_EQ(port->GetErrorText(CPortError{3, 0}), "Buffer size error");
}

TEST_F(StreamPortTest, StreamsAndFilters_OpenOnlyWhatTheyMayTake)
{
    StartConnected();
    CSink other;
    // The port's stream holds the device: a further stream with the same filter waits.
    auto waiting = factory->CreateStream(USBDeviceFilter(11, 0), &other, 5, false);
    // The last argument decides what happens when no device is free: false gives a stream that
    // waits, with slot 255, and true gives null.
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(waiting->GetSlot(), 255);
    EXPECT_EQ(factory->CreateStream(USBDeviceFilter(11, 0), &other, 5, true), nullptr);
    // A filter for another product never takes it.
    auto stranger = factory->CreateStream(USBDeviceFilter(12, 0), &other, 6, true);
    EXPECT_EQ(stranger, nullptr);

    // The newest stream sits first in the factory's chain: when the device comes back it
    // opens it, and the device-added event goes no further.
    sim->Unplug();
    ASSERT_TRUE(RunUntil([&] { return protocol->Count("disconnect") == 1; }));
    // The old waiting stream leaves the chain first, so that an "opened" in the other sink can
    // come from the new stream alone.
    waiting.reset();
    auto second = factory->CreateStream(USBDeviceFilter(11, 0), &other, 5, false);
    sim->Plug();
    ASSERT_TRUE(RunUntil([&] { return other.Has("opened 0"); }));
    EXPECT_TRUE(second->IsOpen());
    EXPECT_EQ(second->GetDeviceInfo()->GetProductId(), 11);
    // Still the one connection from the start: the port's stream did not get the device back.
    EXPECT_EQ(protocol->Count("connect"), 1);
    second.reset();
}

// Two instruments, in slots 0 and 1; the first leaves, so the manager knows one device, and
// that one sits in slot 1: a new stream still finds it.
TEST_F(StreamPortTest, TheFirstOfTwoGone_ANewStreamFindsTheSecondInItsHigherSlot)
{
    // Builds the parts by hand instead of calling Start, because a port's stream would open a
    // device and keep its added event from the sink.
    sim = std::make_unique<Sim::CSimulatedInstrument>();
    Sim::SimOptions secondOptions;
    secondOptions.serialNumber = "SIM-0002";
    Sim::CSimulatedInstrument second(secondOptions, *sim);
    factory = std::make_unique<CFactory>(&sink, -1);
    ASSERT_TRUE(RunUntil([&] { return sink.Has("added 0") && sink.Has("added 1"); }));
    // Pins down which instrument sits in slot 1; the rest of the test relies on the second one
    // being there.
    ASSERT_EQ(factory->GetManager()->GetDeviceInfo(1)->GetSerialNumber(), "SIM-0002");

    sim->Unplug();
    ASSERT_TRUE(RunUntil([&] { return sink.Has("removed 0"); }));
    // The count is 1 while the device sits in slot 1. A search that used the count as its upper
    // limit would look at slot 0 and stop.
    EXPECT_EQ(factory->GetManager()->GetDeviceCount(), 1);
    CSink other;
    auto stream = factory->CreateStream(USBDeviceFilter(11, 0), &other, 5, true);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->GetSlot(), 1);
    EXPECT_TRUE(RunUntil([&] { return other.Has("opened 1"); }));
    stream.reset();
    // The second instrument is a local built on the first and ends with this scope, before
    // TearDown runs, so the factory that uses it has to go now.
    factory.reset();
}

// While its instrument restarts, the port's stream takes no other one that arrives meanwhile
// (an update would go on with an instrument it did not begin with), and takes its own back: by
// its serial number and the USB port it sits on, also when the other reports the same serial
// number, or neither reports one.
struct TwoSerials {
    // Becomes part of the test's name, so it may hold just letters, digits and underscores.
    const char* name;
    const char* first;
    const char* second;
};

// GoogleTest finds this by argument type, so it must stay in the namespace of TwoSerials. Without
// it, failure messages would show the raw bytes of the struct.
void PrintTo(const TwoSerials& c, std::ostream* os)
{
    *os << c.name;
}

class WhileItsInstrumentIsAway : public StreamPortTest, public testing::WithParamInterface<TwoSerials>
{
};

TEST_P(WhileItsInstrumentIsAway, AnotherArrivingIsNotTakenInItsPlace)
{
    Sim::SimOptions firstOptions;
    firstOptions.serialNumber = GetParam().first;
    StartConnected(firstOptions);
    // Read while connected, because the port answers null for its device once the instrument is
    // gone.
    const std::string itsPort = port->GetDeviceInfo()->GetPortChain();
    EXPECT_EQ(itsPort, "1-1");
    Sim::SimOptions secondOptions;
    secondOptions.serialNumber = GetParam().second;
    // Starts unplugged, so that it arrives only after the first one has left.
    secondOptions.plugged = false;
    Sim::CSimulatedInstrument second(secondOptions, *sim);

    sim->Unplug();
    ASSERT_TRUE(RunUntil([&] { return protocol->Count("disconnect") == 1; }));
    second.Plug();
    // The port's stream passes the other instrument's arrival on instead of opening it.
    ASSERT_TRUE(RunUntil([&] { return sink.Has("added 0") || sink.Has("added 1"); }));
    // Gives a delayed opening time to happen before the port is checked.
    TestSupport::RunPending();
    EXPECT_FALSE(port->IsConnected());
    EXPECT_EQ(protocol->Count("connect"), 1);

    sim->Plug();
    ASSERT_TRUE(RunUntil([&] { return protocol->Count("connect") == 2; }));
    // The place on the bus tells the two instruments apart in the cases where their serial numbers
    // are equal or empty.
    EXPECT_EQ(port->GetDeviceInfo()->GetPortChain(), itsPort);
    EXPECT_EQ(port->GetDeviceInfo()->GetSerialNumber(), GetParam().first);
    // Taken down here and not in TearDown, because the second instrument ends with this scope and
    // the port and the factory must be gone before it.
    port->Unregister(protocol.get());
    protocol.reset();
    port.reset();
    factory.reset();
}

// The first case can be decided by serial number alone; in the other two the serial numbers match,
// so the USB port has to settle it.
const TwoSerials kTwoSerials[] = {
    {"AnotherSerialNumber", "SIM-0001", "SIM-0002"},
    {"TheSameSerialNumber", "SIM-0001", "SIM-0001"},
    {"NeitherHasASerialNumber", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Serials, WhileItsInstrumentIsAway, testing::ValuesIn(kTwoSerials),
                         [](const testing::TestParamInfo<TwoSerials>& info) { return info.param.name; });

}  // namespace
