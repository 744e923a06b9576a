// The simulated instrument as a USB device: seen by unmodified libusb in this process and by
// lsusb, a program nobody here wrote, in a child process.
#include <gtest/gtest.h>
#include <libusb.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include <stdlib.h>

#include "FrameHelpers.h"
#include "sim/SimulatedInstrument.h"

using namespace SimTest;
using namespace std::chrono_literals;

namespace {

// Milliseconds allowed for one transfer. It must stay above zero, because libusb takes a timeout
// of 0 to mean no limit, and well above the 150 ms that the latency test adds to an answer.
constexpr unsigned kTimeoutMs = 5000;

// Gives each test its own libusb context. The tests declare it after the simulator, so libusb_init
// runs once the simulator exists, and destruction in reverse order calls libusb_exit before the
// simulator goes away.
struct LibusbContext {
    LibusbContext() { EXPECT_EQ(libusb_init(&context), 0); }
    ~LibusbContext() { libusb_exit(context); }
    libusb_context* context = nullptr;
};

// Opens the instrument by vendor and product id; null when it is not on the bus.
libusb_device_handle* OpenInstrument(libusb_context* context, const Sim::CSimulatedInstrument& sim)
{
    // Takes the first device that matches both ids. The call gives no error code, so a device that
    // is present but cannot be opened also comes back as null.
    return libusb_open_device_with_vid_pid(context, sim.VendorId(), sim.ProductId());
}

// Opens the instrument and claims its interface; null (with a test failure) when either fails.
libusb_device_handle* OpenAndClaim(libusb_context* context, const Sim::CSimulatedInstrument& sim)
{
    libusb_device_handle* handle = OpenInstrument(context, sim);
    // ASSERT_* needs a function returning void, so the failure is only recorded here and each
    // caller asserts on the returned handle before using it.
    EXPECT_NE(handle, nullptr);
    if (handle && libusb_claim_interface(handle, 0) != 0) {
        ADD_FAILURE() << "claim refused";
        libusb_close(handle);
        handle = nullptr;
    }
    return handle;
}

// Runs the command through the shell and returns what it wrote to standard output, or an empty
// string when the pipe cannot be opened. The exit status is dropped, so callers that need it
// append "echo rc=$?" to their script. Standard error is captured only if the command redirects
// it.
std::string RunCommand(const std::string& command)
{
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[4096];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
            output.append(chunk, n);
        pclose(pipe);
    }
    return output;
}

// One frame out, its answer back, through the bulk pipes.
Bytes Exchange(libusb_device_handle* handle, const Bytes& frame)
{
    int written = 0;
    // libusb takes a non-const buffer even for an OUT transfer, hence the copy.
    Bytes copy = frame;
    EXPECT_EQ(libusb_bulk_transfer(handle, 0x02, copy.data(), static_cast<int>(copy.size()), &written, kTimeoutMs), 0);
    EXPECT_EQ(written, static_cast<int>(frame.size()));
    // 49152 is the size the device reports for vendor request 8 with the quick options. It is also
    // a multiple of 64 and of 512, so a last full packet cannot overflow the buffer.
    Bytes answer(49152);
    int read = 0;
    const int result = libusb_bulk_transfer(handle, 0x81, answer.data(), static_cast<int>(answer.size()), &read, kTimeoutMs);
    EXPECT_EQ(result, 0) << libusb_error_name(result);
    // Cuts the buffer to the bytes that arrived. A failed read gives an empty answer rather than
    // 49152 zero bytes.
    answer.resize(result == 0 ? static_cast<std::size_t>(read) : 0);
    return answer;
}

// Reads up to four bytes from the device and joins them lowest byte first. Type 0xC0 means device
// to host, vendor request, device as recipient. `length` must not exceed 4, the size of the
// buffer. A two-byte answer leaves the zeroed upper bytes alone: 0xD2 0x04 gives 0x04D2, which is
// 1234.
std::uint32_t VendorRequest(libusb_device_handle* handle, std::uint8_t request, std::uint16_t length)
{
    unsigned char data[4] = {};
    const int n = libusb_control_transfer(handle, 0xC0, request, 0, 0, data, length, kTimeoutMs);
    EXPECT_EQ(n, length) << libusb_error_name(n);
    // The top byte is widened to unsigned before the shift, since a value of 0x80 or more shifted
    // by 24 would not fit in an int.
    return data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24;
}

// Base options for the tests that build a simulator in this process. Version 205 and build 1234
// are read back by the identification test, so change them together. The 50 ms reboot fits easily
// inside the five-second deadline of the reboot test.
Sim::SimOptions QuickOptions()
{
    Sim::SimOptions options;
    options.osVersion = 205;
    options.osBuild = 1234;
    options.rebootTime = 50ms;
    return options;
}

}  // namespace

TEST(SimulatedUsbDevice, LsusbPrintsItsDescriptorsAndStrings)
{
    Sim::CSimulatedInstrument sim(QuickOptions());
    std::string env;
    // Builds NAME='value' pairs for env, so that only the lsusb child gets them. The single quotes
    // keep spaces intact, but a value containing a single quote would break the command.
    for (const auto& [name, value] : sim.GetEnvironment())
        env += name + "='" + value + "' ";
    char id[16];
    // The vendor comes from the simulator while product 000b is written out, so this test also
    // pins the product id. lsusb expects both in hexadecimal.
    std::snprintf(id, sizeof id, "%04x:000b", sim.VendorId());
    const std::string output = RunCommand("env " + env + "lsusb -v -d " + id + " 2>&1");

    // These are pieces of lsusb's own layout, so the runs of spaces count. 0x81 and 0x83 have the
    // top bit set, which marks an IN endpoint; 0x02 is OUT.
    for (const char* expected :
         {"Tamsel AB", "Vell Karsto HX", "SIM-0001", "idProduct          0x000b", "bInterfaceClass       255",
          "bInterfaceSubClass      0", "0x81  EP 1 IN", "0x02  EP 2 OUT", "0x83  EP 3 IN", "Transfer Type            Interrupt"})
        EXPECT_NE(output.find(expected), std::string::npos) << "missing \"" << expected << "\" in:\n" << output;
}

TEST(InstrumentSimExecutable, PrintsTheEnvironmentServesLsusbAndReportsTheEnd)
{
    // mkdtemp replaces the X characters in place, so this has to be a writable array, and the name
    // is usable only after the call has succeeded.
    char dir[] = "/tmp/instrument-sim-test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string work = dir;
    char id[16];
    std::snprintf(id, sizeof id, "%04x:000b", static_cast<unsigned>(SIM_TEST_VENDOR_ID));
    // Start it, wait for the device, run lsusb in the printed environment, stop it.
    const std::string script =
        "'" INSTRUMENT_SIM_PATH "' --os-version 205 --os-build 17 --timeout 20 --env-file " + work + "/env > " + work +
        "/out 2>&1 & pid=$!; "
        "for i in $(seq 100); do grep -q '^event=plug' " + work + "/out && break; sleep 0.1; done; "
        "( . " + work + "/env; lsusb -v -d " + id + " ) > " + work + "/lsusb 2>&1; "
        "kill -TERM $pid; wait $pid; echo rc=$?";
    std::FILE* file = std::fopen((work + "/run.sh").c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(script.c_str(), file);
    std::fclose(file);
    // Only the last echo reaches this string; the simulator and lsusb write to files, which must
    // be read before the directory is removed.
    const std::string rc = RunCommand("sh " + work + "/run.sh");
    const std::string out = RunCommand("cat " + work + "/out");
    const std::string lsusb = RunCommand("cat " + work + "/lsusb");
    RunCommand("rm -rf " + work);

    EXPECT_NE(rc.find("rc=0"), std::string::npos) << rc;
    for (const char* expected : {"export UMOCKDEV_DIR='", "export LD_PRELOAD='libumockdev-preload.so.0'",
                                 "event=boot mode=0 requested=0 image=valid version=205 build=17",
                                 "event=plug address=2", "event=stop reason=signal", "event=flash checksum=0x",
                                 "event=final mode=0 version=205 build=17"})
        EXPECT_NE(out.find(expected), std::string::npos) << "missing \"" << expected << "\" in:\n" << out;
    EXPECT_NE(lsusb.find("Vell Karsto HX"), std::string::npos) << lsusb;
    EXPECT_NE(lsusb.find("bInterfaceClass       255"), std::string::npos) << lsusb;
}

// A fault asked for that the run never came to is reported at the end: a line of the report
// before the flash's, and a warning on stderr; the status stays 0.
TEST(InstrumentSimExecutable, ReportsTheFaultsThatNeverStruck)
{
    char dir[] = "/tmp/instrument-sim-test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string work = dir;
    // Nothing talks to the simulator during its one-second run, so none of the requested faults
    // gets an occasion. Standard output and standard error go to separate files because the report
    // lines and the warnings are checked separately.
    const std::string rc = RunCommand("'" INSTRUMENT_SIM_PATH "' --timeout 1 --no-answer it:4:3 --refuse-data 7 "
                                      "--stay-in-os --latency 5 > " + work + "/out 2> " + work + "/err; echo rc=$?");
    const std::string out = RunCommand("cat " + work + "/out");
    const std::string err = RunCommand("cat " + work + "/err");
    RunCommand("rm -rf " + work);

    EXPECT_NE(rc.find("rc=0"), std::string::npos) << rc << err;
    const std::size_t flash = out.find("event=flash checksum=");
    for (const char* fault : {"option=no-answer value=it:4:3", "option=refuse-data value=7", "option=stay-in-os"}) {
        // The newlines on both sides demand a whole line, so "value=7" would not match "value=70".
        // A missing line gives npos, the largest size_t, so the comparison below checks presence
        // as well as order.
        const std::size_t line = out.find(std::string("\nevent=fault-unused ") + fault + "\n");
        EXPECT_LT(line, flash) << fault << " in:\n" << out;
        EXPECT_NE(err.find(std::string("warning: a fault was asked for and never struck (") + fault + ")"),
                  std::string::npos)
            << err;
    }
    EXPECT_EQ(out.find("latency"), std::string::npos) << "a fault of every answer waits for nothing:\n" << out;
}

TEST(SimulatedUsbDevice, LibusbReadsIdentificationAndExchangesFrames)
{
    Sim::CSimulatedInstrument sim(QuickOptions());
    LibusbContext usb;
    libusb_device_handle* handle = OpenAndClaim(usb.context, sim);
    ASSERT_NE(handle, nullptr);

    // Request 8 is read as four bytes and the others as two; VendorRequest fails the test if the
    // device returns a different count.
    EXPECT_EQ(VendorRequest(handle, 8, 4), 49152u);
    EXPECT_EQ(VendorRequest(handle, 4, 2), 205u);
    EXPECT_EQ(VendorRequest(handle, 5, 2), 1234u);
    // Request 2 answers with the running mode: 0 here, and 4 in the reboot test once the update
    // program has started.
    EXPECT_EQ(VendorRequest(handle, 2, 2), 0u);

    const Bytes answer = Exchange(handle, MakeFrame(7, 0, 6, {0}));  // version of the OS
    ASSERT_TRUE(FrameIsSound(answer)) << Hex(answer);
    EXPECT_EQ(MessageOf(answer), 7u);
    // Inside a frame the build number has its high byte first: 0x04, 0xD2 is 4 * 256 + 210 = 1234.
    // The control answer above carries the same number low byte first.
    EXPECT_EQ(Hex(BodyOf(answer)), Hex({0x00, 0x00, 205, 0x04, 0xD2}));

    libusb_release_interface(handle, 0);
    libusb_close(handle);
}

TEST(SimulatedUsbDevice, DeviceHeldByAnotherProgram_RefusesTheClaim)
{
    Sim::SimOptions options = QuickOptions();
    options.faults.heldByOther = true;
    Sim::CSimulatedInstrument sim(options);
    LibusbContext usb;
    // OpenAndClaim would record a failure for the refused claim, so this test opens and claims in
    // separate steps. Opening must still succeed, as only the interface is held.
    libusb_device_handle* handle = OpenInstrument(usb.context, sim);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(libusb_claim_interface(handle, 0), LIBUSB_ERROR_BUSY);
    libusb_close(handle);
}

TEST(SimulatedUsbDevice, Unplug_EndsThePendingReadAndReachesHotplug)
{
    Sim::CSimulatedInstrument sim(QuickOptions());
    LibusbContext usb;
    libusb_device_handle* handle = OpenAndClaim(usb.context, sim);
    ASSERT_NE(handle, nullptr);

    // Counts the "left" events. The callback gets its address as user data and returns 0 to stay
    // registered; a nonzero return would remove it.
    std::atomic<int> left{0};
    libusb_hotplug_callback_handle hotplug = 0;
    ASSERT_NE(libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG), 0);
    ASSERT_EQ(libusb_hotplug_register_callback(
                      usb.context, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, LIBUSB_HOTPLUG_NO_FLAGS, sim.VendorId(),
                      sim.ProductId(), LIBUSB_HOTPLUG_MATCH_ANY,
                      [](libusb_context*, libusb_device*, libusb_hotplug_event, void* data) {
                          ++*static_cast<std::atomic<int>*>(data);
                          return 0;
                      },
                      &left, &hotplug),
                  0);

    // -1 means the callback has not run yet. It cannot be mistaken for a result, because libusb's
    // transfer statuses start at 0.
    std::atomic<int> status{-1};
    Bytes buffer(49152);
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    // The final 0 switches the transfer's timeout off, so a timeout can never be what ends the
    // read.
    libusb_fill_bulk_transfer(
        transfer, handle, 0x81, buffer.data(), static_cast<int>(buffer.size()),
        [](libusb_transfer* t) { static_cast<std::atomic<int>*>(t->user_data)->store(t->status); }, &status, 0);
    ASSERT_EQ(libusb_submit_transfer(transfer), 0);
    // The emulation queues the read before it answers the submit: it is pending now.
    timeval now{0, 0};
    // A zero timeval handles whatever is ready and returns at once. A read that had already ended
    // would show up in the check below.
    libusb_handle_events_timeout(usb.context, &now);
    EXPECT_EQ(status.load(), -1) << "the read ended before the unplug";

    sim.Unplug();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The end of the read and the hotplug event are separate and may come in either order, so the
    // loop waits for both. Handling events in 50 ms slices lets the deadline be checked even when
    // nothing happens.
    while ((status < 0 || left == 0) && std::chrono::steady_clock::now() < deadline) {
        timeval tv{0, 50000};
        libusb_handle_events_timeout(usb.context, &tv);
    }
    EXPECT_EQ(status.load(), LIBUSB_TRANSFER_NO_DEVICE);
    EXPECT_EQ(left.load(), 1) << "the \"remove\" uevent reached libusb";
    libusb_free_transfer(transfer);
    libusb_close(handle);
}

TEST(SimulatedUsbDevice, RebootRequest_LeavesAndComesBackWithANewAddressInTheUpdateProgram)
{
    Sim::CSimulatedInstrument sim(QuickOptions());
    LibusbContext usb;
    std::atomic<int> arrived{0}, left{0};
    // A hotplug callback receives a single user pointer, so both counters travel in one array:
    // index 0 counts arrivals and index 1 departures.
    std::atomic<int>* counters[] = {&arrived, &left};
    libusb_hotplug_callback_handle hotplug = 0;
    // Without the enumerate flag libusb does not call back for a device that is already present.
    // The first arrival counted is therefore the return after the reboot.
    ASSERT_EQ(libusb_hotplug_register_callback(
                  usb.context,
                  static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                  LIBUSB_HOTPLUG_NO_FLAGS, sim.VendorId(), sim.ProductId(), LIBUSB_HOTPLUG_MATCH_ANY,
                  [](libusb_context*, libusb_device*, libusb_hotplug_event event, void* data) {
                      auto** c = static_cast<std::atomic<int>**>(data);
                      ++*c[event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? 0 : 1];
                      return 0;
                  },
                  counters, &hotplug),
              0);
    libusb_device_handle* handle = OpenAndClaim(usb.context, sim);
    ASSERT_NE(handle, nullptr);
    // The device pointer belongs to the handle, so the address is read now, before the handle is
    // closed.
    const int address = libusb_get_device_address(libusb_get_device(handle));
    Bytes reboot = MakeFrame(7, 0, 4, {4});
    int written = 0;
    // Sent directly and not through Exchange, which would go on to read an answer. The body byte 4
    // reappears below as the mode in the boot event and in the answer to request 2.
    ASSERT_EQ(libusb_bulk_transfer(handle, 0x02, reboot.data(), static_cast<int>(reboot.size()), &written, kTimeoutMs), 0);
    libusb_release_interface(handle, 0);
    libusb_close(handle);

    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while ((arrived == 0 || left == 0) && std::chrono::steady_clock::now() < deadline) {
        timeval tv{0, 50000};
        libusb_handle_events_timeout(usb.context, &tv);
    }
    EXPECT_EQ(left.load(), 1);
    EXPECT_EQ(arrived.load(), 1);
    EXPECT_GE(sim.WaitForEvent("event=boot mode=4", 0ms), 0);
    // The old handle belonged to the device that left, so a new one is needed. No interface is
    // claimed this time: a control request addressed to the device itself does not need one.
    handle = OpenInstrument(usb.context, sim);
    ASSERT_NE(handle, nullptr);
    EXPECT_NE(libusb_get_device_address(libusb_get_device(handle)), address);
    EXPECT_EQ(VendorRequest(handle, 2, 2), 4u);
    libusb_close(handle);
    libusb_hotplug_deregister_callback(usb.context, hotplug);
}

TEST(SimulatedUsbDevice, Latency_HoldsEachAnswerBack)
{
    Sim::SimOptions options = QuickOptions();
    options.faults.latency = 150ms;
    Sim::CSimulatedInstrument sim(options);
    LibusbContext usb;
    libusb_device_handle* handle = OpenAndClaim(usb.context, sim);
    ASSERT_NE(handle, nullptr);
    // The clock starts before the request is written, so the span covers the whole exchange. Only
    // a lower bound is checked, as a busy machine may add any amount of time.
    const auto start = std::chrono::steady_clock::now();
    const Bytes answer = Exchange(handle, MakeFrame(7, 0, 0));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    EXPECT_TRUE(FrameIsSound(answer));
    libusb_release_interface(handle, 0);
    libusb_close(handle);
}

// --- packet mode ---------------------------------------------------------------------------

// One bulk OUT transfer, with the zero-length packet usbfs adds after a transfer that ends on
// a packet boundary when asked; returns libusb's transfer status.
int Write(libusb_context* context, libusb_device_handle* handle, Bytes data, bool zeroPacket)
{
    // The asynchronous interface is used because libusb_bulk_transfer has no way to pass transfer
    // flags. `data` and `status` are locals that the transfer points to, so the function must not
    // return before the callback has run.
    std::atomic<int> status{-1};
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    libusb_fill_bulk_transfer(
        transfer, handle, 0x02, data.data(), static_cast<int>(data.size()),
        [](libusb_transfer* t) { static_cast<std::atomic<int>*>(t->user_data)->store(t->status); }, &status,
        kTimeoutMs);
    // Set after the fill call, which leaves the flags alone, and before the submit, when they take
    // effect.
    transfer->flags = zeroPacket ? LIBUSB_TRANSFER_ADD_ZERO_PACKET : 0;
    EXPECT_EQ(libusb_submit_transfer(transfer), 0);
    // Needs no deadline of its own: once submitted, the transfer ends after kTimeoutMs at the
    // latest, and its callback then stores a status.
    while (status < 0) {
        timeval tv{0, 50000};
        libusb_handle_events_timeout(context, &tv);
    }
    libusb_free_transfer(transfer);
    return status;
}

// A sound Ctrl frame of exactly `size` bytes that the instrument logs and otherwise ignores
// (a message id it does not know).
Bytes FrameOfSize(std::size_t size)
{
    // A frame has 18 bytes around its body, so `size` must be at least 18; anything less would
    // wrap the unsigned subtraction. Size 18 itself gives an empty body.
    return MakeFrame(7, 0, 30, Bytes(size - 18, 0x5A));
}

// IT memory dump request whose answer frame is exactly `size` bytes.
Bytes DumpAnsweredWith(std::size_t size)
{
    Bytes body;
    Put16(body, 0);
    Put16(body, 0);
    Put32(body, 0x00100000);
    // The answer carries 24 bytes besides the dumped memory, so an answer of 1024 bytes asks for
    // 1000 and one of 100 asks for 76. `size` must not be below 24.
    Put32(body, static_cast<std::uint32_t>(size - 24));
    return MakeFrame(2, 1, 14, body);
}

// Options for the packet mode tests. The message size of 4096 is the receive buffer that the step
// table fills exactly, so the two must change together.
Sim::SimOptions PacketOptions(std::uint16_t packetSize)
{
    Sim::SimOptions options = QuickOptions();
    options.packetMode = true;
    options.bulkPacketSize = packetSize;
    options.messageSize = 4096;
    options.initialMode = Sim::ImageType::UpdateProgram;
    options.initialFlashBlank = true;
    return options;
}

// Reduces the event log to the receives in order, for example "63 65 128 empty ". The length is
// taken as everything after "length=", so it has to be the last field of the event.
std::string ReceivedLengths(const Sim::CSimulatedInstrument& sim)
{
    std::string lengths;
    for (const std::string& event : sim.Events()) {
        if (event.rfind("event=request protocol=7 message=30 ", 0) == 0)
            lengths += event.substr(event.find("length=") + 7) + " ";
        else if (event == "event=empty-receive")
            lengths += "empty ";
    }
    return lengths;
}

TEST(SimulatedUsbDevicePacketMode, AReceiveEndsOnAShortPacketAZeroLengthPacketOrAFullBuffer)
{
    for (std::uint16_t p : {64, 512}) {
        SCOPED_TRACE("packets of " + std::to_string(p));
        Sim::CSimulatedInstrument sim(PacketOptions(p));
        LibusbContext usb;
        libusb_device_handle* handle = OpenAndClaim(usb.context, sim);
        ASSERT_NE(handle, nullptr);
        const std::size_t n = p;
        // With 64-byte packets the writes are 63, 65, 128, 4096, 128, 18 and 4032 bytes. The first
        // two end on a short packet. The second 128 ends on a full packet with nothing to close
        // it, so it stays open and the 18 bytes complete a receive of 146. The last is 63 full
        // packets, one short of the buffer, and needs its zero-length packet.
        const struct {
            std::size_t size;
            bool zeroPacket;
            std::size_t received;  // the receive this write completes; 0: none
        } steps[] = {
            {n - 1, false, n - 1},
            {n + 1, false, n + 1},
            {2 * n, true, 2 * n},          // closed by its zero-length packet
            {4096, false, 4096},           // fills the instrument's buffer: needs none
            {2 * n, false, 0},             // waits ...
            {18, false, 2 * n + 18},       // ... and the next write joins it
            {4096 - n, true, 4096 - n},
        };
        // The simulator's log is never cleared between steps, so the expected text grows along
        // with it.
        std::string expected;
        for (const auto& step : steps) {
            if (step.received)
                expected += std::to_string(step.received) + " ";
            ASSERT_EQ(Write(usb.context, handle, FrameOfSize(step.size), step.zeroPacket), LIBUSB_TRANSFER_COMPLETED);
            // Read without waiting, so the test relies on a receive being logged by the time its
            // write is reported complete. A step that completes nothing must leave the list
            // unchanged.
            EXPECT_EQ(ReceivedLengths(sim), expected) << "after a write of " << step.size;
        }
        // The joined receive is one bad frame to the instrument, nothing else.
        EXPECT_GE(sim.WaitForEvent("event=bad-frame error=3 length=" + std::to_string(2 * p + 18), 0ms), 0);
        // A zero-length packet on its own closes an empty receive.
        ASSERT_EQ(Write(usb.context, handle, {}, false), LIBUSB_TRANSFER_COMPLETED);
        EXPECT_EQ(ReceivedLengths(sim), expected + "empty ");
        libusb_release_interface(handle, 0);
        libusb_close(handle);
    }
}

TEST(SimulatedUsbDevicePacketMode, AnAnswerOnAPacketBoundaryIsClosed_WithoutItsZeroLengthPacketItRunsIntoTheNext)
{
    // The first answer, 1024 bytes, is exactly two 512-byte packets, so only a zero-length packet
    // can mark its end. The second, 100 bytes, ends on a short packet either way.
    for (bool missing : {false, true}) {
        SCOPED_TRACE(missing ? "no zero-length packets" : "zero-length packets");
        Sim::SimOptions options = PacketOptions(512);
        options.faults.noZeroLengthPacket = missing;
        Sim::CSimulatedInstrument sim(options);
        LibusbContext usb;
        libusb_device_handle* handle = OpenAndClaim(usb.context, sim);
        ASSERT_NE(handle, nullptr);
        // Both answers wait in the instrument before the host reads.
        for (std::size_t size : {1024u, 100u}) {
            Bytes request = DumpAnsweredWith(size);
            int written = 0;
            ASSERT_EQ(libusb_bulk_transfer(handle, 0x02, request.data(), static_cast<int>(request.size()), &written,
                                           kTimeoutMs),
                      0);
        }
        std::vector<int> reads;
        // When the zero-length packet is missing, the first read runs on into the second answer
        // and returns 1024 + 100 = 1124 bytes. A second read would find nothing and time out, so
        // only one is made.
        for (int i = 0; i < (missing ? 1 : 2); ++i) {
            Bytes answer(49152);
            int read = 0;
            ASSERT_EQ(libusb_bulk_transfer(handle, 0x81, answer.data(), static_cast<int>(answer.size()), &read,
                                           kTimeoutMs),
                      0);
            reads.push_back(read);
        }
        const std::vector<int> expected = missing ? std::vector<int>{1124} : std::vector<int>{1024, 100};
        EXPECT_EQ(reads, expected);
        libusb_release_interface(handle, 0);
        libusb_close(handle);
    }
}

int main(int argc, char** argv)
{
    // Comes first, while argc and argv are still complete: InitGoogleTest removes the flags it
    // recognises from them.
    Sim::CSimulatedInstrument::EnsurePreloaded(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
