// The Windows driver backend against the simulated instrument behind the stand-in kernel
// driver (sim/windriver), under wine: what the programs see of an instrument through SetupAPI,
// CreateFileA, DeviceIoControl and the completion port. The driver is installed into the run's
// wine prefix first (CTest fixture windriver); the simulator runs in this process.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/InstrumentDriver.h"
#include "driver/IoControl.h"
#include "platform/CompletionPort.h"
#include "platform/Error.h"
#include "platform/Overlapped.h"
#include "platform/SyncEvent.h"
#include "sim/model/EventLog.h"
#include "sim/model/Instrument.h"
#include "sim/relay/DriverRelay.h"
#include "tests/driver/RawFrames.h"

using namespace Driver;
using Platform::kErrSuccess;

namespace {

// Each test calls Start itself, because the options differ between tests and one test starts
// twice.
class StandIn : public ::testing::Test {
 protected:
  // The order matters: the relay is built on the instrument, the instrument is then pointed back
  // at the relay, and Plug comes last so that nothing shows up before both are linked. A second
  // Start needs TearDown first, or the old relay would still be there when its instrument is
  // replaced.
  void Start(Sim::SimOptions options = {}) {
    instrument_ = std::make_unique<Sim::CInstrument>(options, log_);
    relay_ = std::make_unique<Sim::CDriverRelay>(*instrument_, log_, options);
    instrument_->SetHost(relay_.get());
    relay_->Plug();
  }
  void TearDown() override {
    // The instrument was given a raw pointer to the relay, so it is cleared before the relay is
    // destroyed. The check covers a test that never called Start, and a test may call TearDown
    // itself before the framework does.
    if (instrument_) instrument_->SetHost(nullptr);
    relay_.reset();
  }

  // The generic interfaces listed, waiting up to 5 s for `count` of them.
  std::vector<std::string> WaitForInterfaces(std::size_t count) {
    std::vector<std::string> paths;
    // 100 rounds of 50 ms make the 5 s. On a timeout the last list is returned whatever its size,
    // so callers check it. A count of 0 waits for a departed instrument to vanish.
    for (int i = 0; i < 100; ++i) {
      // The same vector goes in each round; the count is right only because ListInterfaces
      // replaces its contents.
      EXPECT_EQ(driver_.ListInterfaces(kClassGenericDriver, &paths), kErrSuccess);
      if (paths.size() == count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return paths;
  }

  // Gives an empty string when the wait ends with no interface or with more than one.
  std::string OnlyPath() {
    std::vector<std::string> paths = WaitForInterfaces(1);
    return paths.size() == 1 ? paths[0] : std::string();
  }

  // Members are destroyed in reverse order: the driver goes first and the log last, after the
  // relay and the instrument that were given it.
  Sim::CEventLog log_;
  std::unique_ptr<Sim::CInstrument> instrument_;
  std::unique_ptr<Sim::CDriverRelay> relay_;
  CInstrumentDriver driver_;
};

}  // namespace

TEST_F(StandIn, TheInstrumentIsOneGenericInterfaceThatAnswersTheIdentification) {
  Start();
  const std::string path = OnlyPath();
  // rfind with position 0 tests for a prefix: it gives 0 when the path starts with the text and
  // npos otherwise.
  ASSERT_EQ(path.rfind("\\\\?\\", 0), 0u) << path;
  for (const Guid* other : {&kClassGenericTrace, &kClassSelvik, &kClassKarsto}) {
    std::vector<std::string> paths;
    EXPECT_EQ(driver_.ListInterfaces(*other, &paths), kErrSuccess);
    EXPECT_TRUE(paths.empty()) << ToString(*other);
  }

  DeviceHandle handle = kInvalidHandle;
  ASSERT_EQ(driver_.OpenDevice(path, OpenMode::Identify, &handle), kErrSuccess);
  char text[kDriverIdMaxSize] = {};
  std::uint32_t bytes = 0;
  ASSERT_EQ(driver_.IoControl(handle, IOCTL_GENUSB_GET_DRIVER_ID, nullptr, 0, text, sizeof text, &bytes), kErrSuccess);
  EXPECT_EQ(std::string(text, bytes).rfind("VKUSB", 0), 0u) << std::string(text, bytes);
  std::uint8_t serialIndex = 0;
  ASSERT_EQ(driver_.IoControl(handle, IOCTL_GENUSB_GET_SERIAL_INDEX, nullptr, 0, &serialIndex, 1, &bytes), kErrSuccess);
  // The standard USB request for a string descriptor: type 3 in the high byte and the index in the
  // low one, in US English. Index 3 would give 0x0303.
  const auto setup = SetupPacket(0x80, 6, static_cast<std::uint16_t>(0x0300 | serialIndex), 0x0409, 255);
  std::uint8_t descriptor[255] = {};
  ASSERT_EQ(driver_.IoControl(handle, IOCTL_GENUSB_CONTROL_IN, setup.data(), kSetupPacketSize, descriptor,
                              sizeof descriptor, &bytes),
            kErrSuccess);
  std::string serial;
  // Skips the length and type bytes, then keeps the low byte of each UTF-16 unit. "SIM-0001" takes
  // 2 + 16 = 18 bytes, so i runs from 2 to 16. Testing i + 1 stops before a half unit.
  for (std::uint32_t i = 2; i + 1 < bytes; i += 2) serial += static_cast<char>(descriptor[i]);
  EXPECT_EQ(serial, "SIM-0001");
  // Filled with 0xFF so that an answer of 0 must have been written by the driver; untouched bytes
  // would read as 65535. The low byte comes first.
  std::uint8_t number[2] = {0xFF, 0xFF};
  ASSERT_EQ(driver_.IoControl(handle, IOCTL_GENUSB_GET_INTERFACE_NUMBER, nullptr, 0, number, 2, &bytes), kErrSuccess);
  EXPECT_EQ(number[0] | number[1] << 8, 0);
  // A request the device stalls is not supported.
  const auto unknown = SetupPacket(0xC0, 0x7E, 0, 0, 4);
  EXPECT_EQ(driver_.IoControl(handle, IOCTL_GENUSB_CONTROL_IN, unknown.data(), kSetupPacketSize, descriptor, 4, &bytes),
            Platform::kErrNotSupported);
  EXPECT_EQ(driver_.CloseHandle(handle), kErrSuccess);
}

TEST_F(StandIn, ASecondOpenAndAHeldInstrumentAreRefusedAsAccessDenied) {
  Start();
  const std::string path = OnlyPath();
  ASSERT_FALSE(path.empty());
  DeviceHandle first = kInvalidHandle, second = kInvalidHandle;
  ASSERT_EQ(driver_.OpenDevice(path, OpenMode::Transfer, &first), kErrSuccess);
  EXPECT_EQ(driver_.OpenDevice(path, OpenMode::Transfer, &second), Platform::kErrAccessDenied);
  EXPECT_EQ(second, kInvalidHandle);
  // The open mode makes no difference: while one handle is open, even an Identify open is refused.
  EXPECT_EQ(driver_.OpenDevice(path, OpenMode::Identify, &second), Platform::kErrAccessDenied);
  // Free again once the holder closes.
  EXPECT_EQ(driver_.CloseHandle(first), kErrSuccess);
  ASSERT_EQ(driver_.OpenDevice(path, OpenMode::Identify, &second), kErrSuccess);
  EXPECT_EQ(driver_.CloseHandle(second), kErrSuccess);

  // Another program holds the instrument from the start.
  TearDown();
  // The first instrument must be gone from the list before the next Start, or OnlyPath could
  // return the old path.
  ASSERT_TRUE(WaitForInterfaces(0).empty());
  Sim::SimOptions held;
  held.faults.heldByOther = true;
  Start(held);
  const std::string heldPath = OnlyPath();
  // A held instrument is still listed; the refusal comes only when it is opened.
  ASSERT_FALSE(heldPath.empty());
  EXPECT_EQ(driver_.OpenDevice(heldPath, OpenMode::Identify, &second), Platform::kErrAccessDenied);
}

TEST_F(StandIn, FramesTravelBothWaysThroughTheCompletionPort) {
  Start();
  DeviceHandle handle = kInvalidHandle;
  ASSERT_EQ(driver_.OpenDevice(OnlyPath(), OpenMode::Transfer, &handle), kErrSuccess);
  Platform::CCompletionPort port;
  ASSERT_EQ(driver_.AssociateCompletionPort(handle, &port, 3), kErrSuccess);
  std::vector<std::uint8_t> buffer(kMaxFrameSize);
  Platform::COverlapped readRecord, writeRecord;
  // The read is posted before the query goes out, so a buffer is already waiting for the answer.
  ASSERT_EQ(driver_.ReadAsync(handle, buffer.data(), kMaxFrameSize, &readRecord), Platform::kErrIoPending);
  const RawFrames::Bytes query = RawFrames::QryVersion();
  ASSERT_EQ(driver_.WriteAsync(handle, query.data(), static_cast<std::uint32_t>(query.size()), &writeRecord),
            Platform::kErrIoPending);
  bool wrote = false, read = false;
  // The write and the read may complete in either order, so packets are told apart by the address
  // of their record. A flag stays false if its packet never comes.
  for (int i = 0; i < 2; ++i) {
    Platform::CompletionPacket packet;
    ASSERT_EQ(port.Get(&packet, 5000), kErrSuccess);
    EXPECT_EQ(packet.key, 3u);
    EXPECT_EQ(packet.error, kErrSuccess);
    if (packet.overlapped == &writeRecord) wrote = packet.bytes == query.size();
    // The byte count is tested first: the fields end at offset 16, within the required 18 bytes.
    // The first field repeats the frame's whole length, so a 40-byte answer starts with 00 00 00
    // 28.
    if (packet.overlapped == &readRecord) {
      // The answer: Ctrl (protocol 7) CAnsVersion (message 1), one whole frame.
      read = packet.bytes >= 18 && RawFrames::GetBe(buffer.data(), 4) == packet.bytes &&
             RawFrames::GetBe(buffer.data() + 4, 4) == 7 && RawFrames::GetBe(buffer.data() + 12, 4) == 1;
    }
  }
  EXPECT_TRUE(wrote);
  EXPECT_TRUE(read);
  EXPECT_EQ(driver_.CloseHandle(handle), kErrSuccess);
}

TEST_F(StandIn, UnplugEndsAPendingReadWithDeviceGoneAndTheInstrumentComesBack) {
  Start();
  DeviceHandle handle = kInvalidHandle;
  ASSERT_EQ(driver_.OpenDevice(OnlyPath(), OpenMode::Transfer, &handle), kErrSuccess);
  Platform::CCompletionPort port;
  ASSERT_EQ(driver_.AssociateCompletionPort(handle, &port, 1), kErrSuccess);
  std::vector<std::uint8_t> buffer(kMaxFrameSize);
  Platform::COverlapped readRecord;
  ASSERT_EQ(driver_.ReadAsync(handle, buffer.data(), kMaxFrameSize, &readRecord), Platform::kErrIoPending);
  relay_->Unplug();
  Platform::CompletionPacket packet;
  ASSERT_EQ(port.Get(&packet, 5000), kErrSuccess);
  EXPECT_EQ(packet.overlapped, &readRecord);
  // A read ended by unplugging reports that the device is gone, while one ended by CloseHandle
  // reports an abort.
  EXPECT_EQ(packet.error, Platform::kErrDeviceGone);
  // Waits for the old interface to vanish before plugging in again, so that the path found below
  // belongs to the new arrival.
  EXPECT_TRUE(WaitForInterfaces(0).empty());
  // The handle of the departed instrument stays refused after it comes back.
  relay_->Plug();
  const std::string path = OnlyPath();
  ASSERT_FALSE(path.empty());
  char text[kDriverIdMaxSize];
  std::uint32_t bytes = 0;
  EXPECT_EQ(driver_.IoControl(handle, IOCTL_GENUSB_GET_DRIVER_ID, nullptr, 0, text, sizeof text, &bytes),
            Platform::kErrDeviceGone);
  // The old handle still has to be closed, and that succeeds although its device is gone. The new
  // open comes after it.
  EXPECT_EQ(driver_.CloseHandle(handle), kErrSuccess);
  ASSERT_EQ(driver_.OpenDevice(path, OpenMode::Transfer, &handle), kErrSuccess);
  EXPECT_EQ(driver_.CloseHandle(handle), kErrSuccess);
}

TEST_F(StandIn, AnInterruptRecordSetsTheRegisteredEventAndIsReadInOrder) {
  Start();
  DeviceHandle handle = kInvalidHandle;
  ASSERT_EQ(driver_.OpenDevice(OnlyPath(), OpenMode::Transfer, &handle), kErrSuccess);
  Platform::CSyncEvent event(false, false);
  // The event's handle travels as plain bytes. The same bytes name the event again when it is
  // unregistered.
  const auto input = EventHandleBytes(&event);
  std::uint32_t bytes = 0;
  ASSERT_EQ(driver_.IoControl(handle, IOCTL_GENUSB_REGISTER_EVENT, input.data(), kEventHandleSize, nullptr, 0, &bytes),
            kErrSuccess);
  // Different fill bytes make a swapped order visible.
  std::vector<std::uint8_t> first(kInterruptRecordSize, 0x11), second(kInterruptRecordSize, 0x22);
  ASSERT_TRUE(relay_->SendInterrupt(first));
  ASSERT_TRUE(relay_->SendInterrupt(second));
  // Both records were sent before this single wait, so one signal may stand for several records
  // and a reader has to keep reading until none is left.
  EXPECT_TRUE(event.Wait(5000));
  std::uint8_t record[kInterruptRecordSize] = {};
  for (const auto& expected : {first, second}) {
    ASSERT_EQ(driver_.IoControl(handle, IOCTL_GENUSB_READ_EVENT_DATA, nullptr, 0, record, sizeof record, &bytes),
              kErrSuccess);
    ASSERT_EQ(bytes, kInterruptRecordSize);
    EXPECT_EQ(std::vector<std::uint8_t>(record, record + bytes), expected);
  }
  // An empty queue is a success with 0 bytes, which is how a reader knows it has taken everything.
  ASSERT_EQ(driver_.IoControl(handle, IOCTL_GENUSB_READ_EVENT_DATA, nullptr, 0, record, sizeof record, &bytes),
            kErrSuccess);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(driver_.IoControl(handle, IOCTL_GENUSB_UNREGISTER_EVENT, input.data(), kEventHandleSize, nullptr, 0, &bytes),
            kErrSuccess);
  EXPECT_EQ(driver_.CloseHandle(handle), kErrSuccess);
}
