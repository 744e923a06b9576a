// The driver against the simulated instrument, in this process under umockdev's preload:
// classes and paths, identification, exclusive open, whole frames both ways, the interrupt
// event, unplug, reboot and cancellation.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <ostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RawFrames.h"
#include "driver/InstrumentDriver.h"
#include "driver/IoControl.h"
#include "platform/CompletionPort.h"
#include "platform/Error.h"
#include "platform/Overlapped.h"
#include "platform/SyncEvent.h"
#include "sim/SimulatedInstrument.h"

extern char** environ;

using namespace Driver;
using namespace Platform;
using RawFrames::Bytes;

namespace {

constexpr int kWaitMs = 5000;

// Collects the driver's device-change calls (event thread) for the test thread.
class CChangeRecorder {
 public:
  void Add(DeviceChange change) {
    std::lock_guard<std::mutex> lock(mutex_);
    changes_.push_back(change);
    changed_.notify_all();
  }
  // Waits until the change has been seen `count` times in all.
  bool WaitFor(DeviceChange change, int count = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] {
      int seen = 0;
      for (DeviceChange c : changes_) seen += c == change;
      return seen >= count;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<DeviceChange> changes_;
};

Sim::SimOptions UpdateProgramOptions() {
  Sim::SimOptions options;
  options.initialMode = Sim::ImageType::UpdateProgram;
  options.initialFlashBlank = true;
  return options;
}

// Opens `path` in a second process (this test program with --open-probe) and returns its
// exit code: 0 opened, 1 access denied, 2 anything else.
int OpenInAnotherProcess(const std::string& path) {
  char self[] = "/proc/self/exe";
  char probe[] = "--open-probe";
  std::vector<char> pathCopy(path.begin(), path.end());
  pathCopy.push_back('\0');
  char* argv[] = {self, probe, pathCopy.data(), nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, self, nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A second process (this test program in one of its probe modes) that does something to the
// instrument, says "ready" (or why not) on its standard output and then holds on until its
// standard input closes or it is killed.
class CProbeProcess {
 public:
  CProbeProcess(const char* mode, const std::string& argument) {
    int toChild[2];
    int fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::string self = "/proc/self/exe";
    std::string modeCopy = mode;
    std::string argumentCopy = argument;
    char* argv[] = {self.data(), modeCopy.data(), argumentCopy.data(), nullptr};
    if (posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    input_ = toChild[1];
    output_ = fromChild[0];
  }
  ~CProbeProcess() {
    if (input_ >= 0) close(input_);
    if (output_ >= 0) close(output_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  CProbeProcess(const CProbeProcess&) = delete;
  CProbeProcess& operator=(const CProbeProcess&) = delete;

  // The probe's one line: "ready", or what went wrong.
  std::string Said() {
    std::string line;
    char c = 0;
    while (output_ >= 0 && read(output_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  void Kill() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

// Where a lock file named after the device node's identity and interface 0 would be:
// somewhere every local user can reach. The driver must use none of them.
std::vector<std::string> LockFilesOfTheNode(const std::string& node) {
  struct stat identity {};
  if (stat(node.c_str(), &identity) != 0) return {};
  char name[96];
  std::snprintf(name, sizeof name, "instrument-usb-%llx-%llx-if00.lock",
                static_cast<unsigned long long>(identity.st_dev),
                static_cast<unsigned long long>(identity.st_ino));
  return {std::string("/run/lock/") + name, std::string("/tmp/") + name};
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

class DriverWithInstrument : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = std::make_unique<Sim::CSimulatedInstrument>(Options());
    driver_ = std::make_unique<CInstrumentDriver>();
    driver_->SetDeviceChangeCallback([this](DeviceChange change) { changes_.Add(change); });
  }
  virtual Sim::SimOptions Options() const { return UpdateProgramOptions(); }

  void TearDown() override {
    for (DeviceHandle handle : handles_) driver_->CloseHandle(handle);
    driver_.reset();
    sim_.reset();
  }

  std::string OnlyPath() {
    std::vector<std::string> paths;
    EXPECT_EQ(driver_->ListInterfaces(kClassGenericDriver, &paths), kErrSuccess);
    EXPECT_EQ(paths.size(), 1u);
    return paths.empty() ? std::string() : paths.front();
  }

  // An Identify handle on the instrument, closed at tear-down; kInvalidHandle when it fails.
  DeviceHandle OpenIdentify() {
    DeviceHandle handle = kInvalidHandle;
    EXPECT_EQ(driver_->OpenDevice(OnlyPath(), OpenMode::Identify, &handle), kErrSuccess);
    if (handle != kInvalidHandle) handles_.push_back(handle);
    return handle;
  }

  // A Transfer handle on the instrument, associated with port_ (key 5); closed at tear-down.
  DeviceHandle OpenTransfer() {
    DeviceHandle handle = kInvalidHandle;
    EXPECT_EQ(driver_->OpenDevice(OnlyPath(), OpenMode::Transfer, &handle), kErrSuccess);
    EXPECT_EQ(driver_->AssociateCompletionPort(handle, &port_, 5), kErrSuccess);
    handles_.push_back(handle);
    return handle;
  }

  // The next completion packet, which must be the record's.
  CompletionPacket Await(COverlapped& record) {
    CompletionPacket packet;
    EXPECT_EQ(port_.Get(&packet, kWaitMs), kErrSuccess) << "no completion";
    EXPECT_EQ(packet.overlapped, &record);
    EXPECT_EQ(packet.key, 5u);
    return packet;
  }

  // Writes one frame and reads the one frame that answers it.
  Bytes Exchange(DeviceHandle handle, const Bytes& request) {
    COverlapped readRecord, writeRecord;
    Bytes answer(kMaxFrameSize);
    EXPECT_EQ(driver_->ReadAsync(handle, answer.data(), kMaxFrameSize, &readRecord), kErrIoPending);
    EXPECT_EQ(driver_->WriteAsync(handle, request.data(),
                                  static_cast<std::uint32_t>(request.size()), &writeRecord),
              kErrIoPending);
    CompletionPacket packets[2];
    for (auto& packet : packets) EXPECT_EQ(port_.Get(&packet, kWaitMs), kErrSuccess);
    for (const auto& packet : packets) {
      EXPECT_EQ(packet.error, kErrSuccess) << ErrorText(packet.error);
      if (packet.overlapped == &writeRecord) {
        EXPECT_EQ(packet.bytes, request.size());
      } else {
        EXPECT_EQ(packet.overlapped, &readRecord);
        answer.resize(packet.bytes);
      }
    }
    return answer;
  }

  int ControlIn(DeviceHandle handle, std::uint8_t type, std::uint8_t request, std::uint16_t value,
                std::uint16_t index, std::uint16_t length, Bytes* out) {
    const auto setup = SetupPacket(type, request, value, index, length);
    out->assign(255, 0);
    std::uint32_t returned = 0;
    const int error = driver_->IoControl(handle, IOCTL_GENUSB_CONTROL_IN, setup.data(),
                                         kSetupPacketSize, out->data(), 255, &returned);
    out->resize(returned);
    return error;
  }

  std::unique_ptr<Sim::CSimulatedInstrument> sim_;
  std::unique_ptr<CInstrumentDriver> driver_;
  CCompletionPort port_;
  CChangeRecorder changes_;
  std::vector<DeviceHandle> handles_;
};

TEST_F(DriverWithInstrument, InstrumentIsOneGenericInterfaceWhosePathNamesItsAddress) {
  const std::string path = OnlyPath();
  const std::string node = sim_->DevNode();  // "/dev/bus/usb/BBB/AAA"
  const std::string bus = node.substr(node.size() - 7, 3);
  const std::string address = node.substr(node.size() - 3);
  EXPECT_EQ(path.rfind("usb:" + bus + ":", 0), 0u) << path;
  EXPECT_NE(path.find(":" + address + ":00:generic"), std::string::npos) << path;
  for (const Guid* other : {&kClassGenericTrace, &kClassSelvik, &kClassKarsto}) {
    std::vector<std::string> paths{"stale"};
    EXPECT_EQ(driver_->ListInterfaces(*other, &paths), kErrSuccess);
    EXPECT_TRUE(paths.empty()) << ToString(*other);
  }
  std::vector<std::string> paths;
  EXPECT_EQ(driver_->ListInterfaces(Guid{1, 2, 3, {}}, &paths), kErrInvalidParameter);
}

TEST_F(DriverWithInstrument, IdentificationRequestsAnswerFromTheDescriptorsAndTheDevice) {
  const DeviceHandle handle = OpenIdentify();
  ASSERT_NE(handle, kInvalidHandle);

  std::uint8_t out[255] = {};
  std::uint32_t returned = 0;
  ASSERT_EQ(driver_->IoControl(handle, IOCTL_GENUSB_GET_DRIVER_ID, nullptr, 0, out, 255, &returned),
            kErrSuccess);
  const std::string id(reinterpret_cast<char*>(out), returned);
  EXPECT_EQ(id, CInstrumentDriver::DriverId());
  EXPECT_NE(id.rfind("TAMSLUSB", 0), 0u) << "would make identification fall back to defaults";

  const struct {
    std::uint32_t code;
    std::uint8_t index;
  } indexes[] = {{IOCTL_GENUSB_GET_MANUFACTURER_INDEX, 1},
                 {IOCTL_GENUSB_GET_PRODUCT_INDEX, 2},
                 {IOCTL_GENUSB_GET_SERIAL_INDEX, 3},
                 {IOCTL_GENUSB_GET_INTERFACE_INDEX, 4}};
  for (const auto& c : indexes) {
    ASSERT_EQ(driver_->IoControl(handle, c.code, nullptr, 0, out, 1, &returned), kErrSuccess);
    EXPECT_EQ(returned, 1u);
    EXPECT_EQ(out[0], c.index) << std::hex << c.code;
  }
  ASSERT_EQ(
      driver_->IoControl(handle, IOCTL_GENUSB_GET_INTERFACE_NUMBER, nullptr, 0, out, 2, &returned),
      kErrSuccess);
  EXPECT_EQ(returned, 2u);
  EXPECT_EQ(out[0] | out[1] << 8, 0);

  Bytes data;
  ASSERT_EQ(ControlIn(handle, 0x80, 6, 0x0100, 0, 18, &data), kErrSuccess);
  ASSERT_EQ(data.size(), 18u);
  EXPECT_EQ(data[8] | data[9] << 8, sim_->VendorId());
  EXPECT_EQ(data[10] | data[11] << 8, sim_->ProductId());

  // The product string as identification reads it: its length first, then the whole.
  ASSERT_EQ(ControlIn(handle, 0x80, 6, 0x0302, 0x0409, 2, &data), kErrSuccess);
  ASSERT_EQ(data.size(), 2u);
  const std::uint16_t length = data[0];
  ASSERT_EQ(ControlIn(handle, 0x80, 6, 0x0302, 0x0409, length, &data), kErrSuccess);
  std::string product;
  for (std::size_t i = 2; i < data.size(); i += 2) product += static_cast<char>(data[i]);
  EXPECT_EQ(product, "Vell Karsto HX");

  // Vendor requests to the device and to the interface.
  ASSERT_EQ(ControlIn(handle, 0xC0, 2, 0, 0, 2, &data), kErrSuccess);
  EXPECT_EQ(data, (Bytes{4, 0}));  // runs its update program
  ASSERT_EQ(ControlIn(handle, 0xC0, 8, 0, 0, 4, &data), kErrSuccess);
  EXPECT_EQ(data, (Bytes{0x00, 0xC0, 0x00, 0x00}));  // 49152
  ASSERT_EQ(ControlIn(handle, 0xC1, 9, 0, 0, 2, &data), kErrSuccess);
  EXPECT_EQ(data, (Bytes{0, 0}));  // the main processor
}

TEST_F(DriverWithInstrument, BadRequestsFailWithTheirOwnErrors) {
  const DeviceHandle handle = OpenIdentify();
  ASSERT_NE(handle, kInvalidHandle);
  Bytes data;
  // A request the device does not serve stalls.
  EXPECT_EQ(ControlIn(handle, 0xC0, 99, 0, 0, 2, &data), kErrNotSupported);
  // Host-to-device setup packets are not IN requests.
  EXPECT_EQ(ControlIn(handle, 0x40, 2, 0, 0, 2, &data), kErrInvalidParameter);

  const auto setup = SetupPacket(0x80, 6, 0x0100, 0, 18);
  std::uint8_t out[16] = {};
  std::uint32_t returned = 7;
  const struct {
    std::uint32_t code;
    const void* in;
    std::uint32_t inSize, outSize;
    int error;
  } cases[] = {
      {IOCTL_GENUSB_CONTROL_IN, setup.data(), 8, 16, kErrInsufficientBuffer},  // wLength 18
      {IOCTL_GENUSB_CONTROL_IN, setup.data(), 7, 16, kErrInvalidParameter},
      {IOCTL_GENUSB_GET_PRODUCT_INDEX, nullptr, 0, 0, kErrInsufficientBuffer},
      {IOCTL_GENUSB_GET_INTERFACE_NUMBER, nullptr, 0, 1, kErrInsufficientBuffer},
      {IOCTL_GENUSB_GET_DRIVER_ID, nullptr, 0, 4, kErrInsufficientBuffer},
      {IOCTL_GENUSB_READ_EVENT_DATA, nullptr, 0, 16, kErrInvalidParameter},  // Identify handle
      {0x222008, nullptr, 0, 16, kErrInvalidParameter},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(driver_->IoControl(handle, c.code, c.in, c.inSize, out, c.outSize, &returned),
              c.error)
        << std::hex << c.code;
    EXPECT_EQ(returned, 0u);
  }
  // Bulk transfers need a Transfer handle.
  COverlapped record;
  EXPECT_EQ(driver_->ReadAsync(handle, out, sizeof out, &record), kErrInvalidParameter);
  EXPECT_FALSE(record.IsPending());
}

TEST_F(DriverWithInstrument, OpenIsExclusiveAcrossHandlesDriversAndProcesses) {
  const std::string path = OnlyPath();
  DeviceHandle first = kInvalidHandle;
  ASSERT_EQ(driver_->OpenDevice(path, OpenMode::Transfer, &first), kErrSuccess);

  DeviceHandle second = kInvalidHandle;
  EXPECT_EQ(driver_->OpenDevice(path, OpenMode::Identify, &second), kErrAccessDenied);
  EXPECT_EQ(second, kInvalidHandle);
  {
    CInstrumentDriver other;
    EXPECT_EQ(other.OpenDevice(path, OpenMode::Transfer, &second), kErrAccessDenied);
  }
  EXPECT_EQ(OpenInAnotherProcess(path), 1);

  ASSERT_EQ(driver_->CloseHandle(first), kErrSuccess);
  EXPECT_EQ(driver_->CloseHandle(first), kErrInvalidHandle);
  EXPECT_EQ(OpenInAnotherProcess(path), 0);
  ASSERT_EQ(driver_->OpenDevice(path, OpenMode::Identify, &second), kErrSuccess);
  handles_.push_back(second);
}

// Another local user who may not open the instrument cannot keep the tool from it: neither with
// a lock file of a name it can guess, nor with a lock on the device node that reading allows.
TEST_F(DriverWithInstrument, ALockOnlyAUserOfTheInstrumentCanHold) {
  const std::string path = OnlyPath();
  const std::string node = sim_->DevNode();
  const std::vector<std::string> lockFiles = LockFilesOfTheNode(node);
  ASSERT_FALSE(lockFiles.empty());
  for (const char* mode : {"--lock-as-nobody", "--lock-as-reader"}) {
    {
      CProbeProcess other(mode, node);
      ASSERT_EQ(other.Said(), "ready") << mode;
      DeviceHandle handle = kInvalidHandle;
      EXPECT_EQ(driver_->OpenDevice(path, OpenMode::Transfer, &handle), kErrSuccess) << mode;
      if (handle != kInvalidHandle) driver_->CloseHandle(handle);
    }
    unlink(lockFiles.front().c_str());
  }
}

// A holder that is killed leaves no file behind, and the kernel frees the interface with it.
TEST_F(DriverWithInstrument, AKilledHolderLeavesNothingBehind) {
  const std::string path = OnlyPath();
  const std::vector<std::string> lockFiles = LockFilesOfTheNode(sim_->DevNode());
  ASSERT_FALSE(lockFiles.empty());
  CProbeProcess holder("--hold", path);
  ASSERT_EQ(holder.Said(), "ready");
  DeviceHandle handle = kInvalidHandle;
  EXPECT_EQ(driver_->OpenDevice(path, OpenMode::Transfer, &handle), kErrAccessDenied);
  holder.Kill();
  for (const std::string& file : lockFiles) EXPECT_FALSE(Exists(file)) << file;
  EXPECT_EQ(driver_->OpenDevice(path, OpenMode::Transfer, &handle), kErrSuccess);
  handles_.push_back(handle);
}

// What the kernel says when another program has claimed the interface.
class DriverWithHeldInstrument : public DriverWithInstrument {
 protected:
  Sim::SimOptions Options() const override {
    Sim::SimOptions options = UpdateProgramOptions();
    options.faults.heldByOther = true;
    return options;
  }
};

TEST_F(DriverWithHeldInstrument, ClaimRefusedAsBusyIsAccessDenied) {
  DeviceHandle handle = kInvalidHandle;
  EXPECT_EQ(driver_->OpenDevice(OnlyPath(), OpenMode::Identify, &handle), kErrAccessDenied);
  EXPECT_EQ(handle, kInvalidHandle);
}

TEST_F(DriverWithInstrument, OpenOfAMalformedOrAbsentPathIsNotFound) {
  std::string path = OnlyPath();
  DeviceHandle handle = kInvalidHandle;
  const std::string wrongClass = path.substr(0, path.rfind(':')) + ":trace";
  const std::string wrongInterface = path.substr(0, path.rfind(':') - 2) + "01:generic";
  for (const std::string& bad : {wrongClass, wrongInterface, std::string("usb:"), std::string()}) {
    EXPECT_EQ(driver_->OpenDevice(bad, OpenMode::Transfer, &handle), kErrNotFound) << bad;
    EXPECT_EQ(handle, kInvalidHandle);
  }
}

TEST_F(DriverWithInstrument, WholeFramesUpTo48KTravelBothWaysAsSingleTransfers) {
  const DeviceHandle handle = OpenTransfer();
  const std::uint32_t flash = UpdateProgramOptions().flashAddress;

  Bytes ack = Exchange(handle, RawFrames::XfrBegin(flash, 1u << 20));
  ASSERT_EQ(RawFrames::Check(ack.data(), ack.size()), "");
  ASSERT_EQ(RawFrames::GetBe(ack.data() + 12, 4), 3u);  // CAckXfrBegin
  ASSERT_EQ(RawFrames::GetBe(ack.data() + 16, 2), 0u);

  // The instrument acknowledges a data frame with status 0 only when the whole frame
  // arrived as one transfer (its length field matches what came).
  for (std::uint32_t size : {23u, 512u, 513u, 4096u, 16384u, 16385u, 49152u}) {
    ack = Exchange(handle, RawFrames::XfrData(size, static_cast<std::uint8_t>(size)));
    ASSERT_EQ(RawFrames::Check(ack.data(), ack.size()), "") << size;
    EXPECT_EQ(RawFrames::GetBe(ack.data() + 12, 4), 5u) << size;  // CAckXfrData
    EXPECT_EQ(RawFrames::GetBe(ack.data() + 16, 2), 0u) << size;
  }
  // Answers of up to 48 KB arrive whole in one read, including lengths that are a multiple
  // of the packet size.
  for (std::uint32_t size : {512u, 4096u, 49152u}) {
    const Bytes dump = Exchange(handle, RawFrames::MemDump(flash, size - 24));
    ASSERT_EQ(dump.size(), size);
    EXPECT_EQ(RawFrames::Check(dump.data(), dump.size()), "") << size;
    EXPECT_EQ(RawFrames::GetBe(dump.data() + 12, 4), 15u);  // CAckMemDump
  }
}

TEST_F(DriverWithInstrument, TransferArgumentsAreCheckedBeforeAnythingStarts) {
  const DeviceHandle handle = OpenTransfer();
  Bytes buffer(kMaxFrameSize + 1);
  COverlapped record;
  EXPECT_EQ(driver_->WriteAsync(handle, buffer.data(), kMaxFrameSize + 1, &record),
            kErrInvalidParameter);
  EXPECT_EQ(driver_->WriteAsync(handle, buffer.data(), 0, &record), kErrInvalidParameter);
  EXPECT_EQ(driver_->ReadAsync(handle, nullptr, 64, &record), kErrInvalidParameter);
  EXPECT_EQ(driver_->ReadAsync(handle, buffer.data(), 64, nullptr), kErrInvalidParameter);
  EXPECT_EQ(driver_->ReadAsync(kInvalidHandle, buffer.data(), 64, &record), kErrInvalidHandle);
  // One record carries one transfer at a time.
  ASSERT_EQ(driver_->ReadAsync(handle, buffer.data(), kMaxFrameSize, &record), kErrIoPending);
  EXPECT_EQ(driver_->ReadAsync(handle, buffer.data(), kMaxFrameSize, &record),
            kErrInvalidParameter);
  EXPECT_EQ(driver_->AssociateCompletionPort(handle, &port_, 6), kErrInvalidParameter);
  CompletionPacket packet;
  EXPECT_EQ(port_.Get(&packet, 0), kErrTimeout);         // nothing from the refused calls
  ASSERT_EQ(driver_->CloseHandle(handle), kErrSuccess);  // before the record goes
  EXPECT_EQ(Await(record).error, kErrOperationAborted);
}

TEST_F(DriverWithInstrument, CancelEndsAPendingReadAsAbortedAndThePipeStillWorks) {
  const DeviceHandle handle = OpenTransfer();
  Bytes buffer(kMaxFrameSize);
  COverlapped record;
  ASSERT_EQ(driver_->ReadAsync(handle, buffer.data(), kMaxFrameSize, &record), kErrIoPending);
  std::uint32_t bytes = 0;
  EXPECT_EQ(driver_->GetOverlappedResult(handle, &record, &bytes, false), kErrIoIncomplete);
  ASSERT_EQ(driver_->CancelIo(handle), kErrSuccess);
  const CompletionPacket packet = Await(record);
  EXPECT_EQ(packet.error, kErrOperationAborted);
  EXPECT_EQ(packet.bytes, 0u);
  EXPECT_EQ(driver_->GetOverlappedResult(handle, &record, &bytes, true), kErrOperationAborted);

  const Bytes answer = Exchange(handle, RawFrames::QryVersion());
  EXPECT_EQ(RawFrames::Check(answer.data(), answer.size()), "");
  EXPECT_EQ(RawFrames::GetBe(answer.data() + 4, 4), 7u);  // a Ctrl answer
}

TEST_F(DriverWithInstrument, CloseEndsPendingTransfersBeforeItReturns) {
  DeviceHandle handle = kInvalidHandle;
  ASSERT_EQ(driver_->OpenDevice(OnlyPath(), OpenMode::Transfer, &handle), kErrSuccess);
  ASSERT_EQ(driver_->AssociateCompletionPort(handle, &port_, 5), kErrSuccess);
  Bytes buffer(kMaxFrameSize, 0xAB);
  COverlapped record;
  ASSERT_EQ(driver_->ReadAsync(handle, buffer.data(), kMaxFrameSize, &record), kErrIoPending);
  ASSERT_EQ(driver_->CloseHandle(handle), kErrSuccess);
  EXPECT_FALSE(record.IsPending());
  CompletionPacket packet;
  ASSERT_EQ(port_.Get(&packet, 0), kErrSuccess);
  EXPECT_EQ(packet.overlapped, &record);
  EXPECT_EQ(packet.error, kErrOperationAborted);
  std::uint32_t bytes = 0;
  // The record answers after its handle is gone.
  EXPECT_EQ(driver_->GetOverlappedResult(handle, &record, &bytes, true), kErrOperationAborted);
  EXPECT_EQ(driver_->ReadAsync(handle, buffer.data(), 64, &record), kErrInvalidHandle);
}

// A controller that never gives a cancelled transfer back: closing times out.
class DriverWithStuckCancel : public DriverWithInstrument {
 protected:
  Sim::SimOptions Options() const override {
    Sim::SimOptions options = UpdateProgramOptions();
    options.faults.stuckCancel = true;
    return options;
  }

  // Unplugged first, so that closing what is still open does not wait for stuck transfers.
  void TearDown() override {
    sim_->Unplug();
    DriverWithInstrument::TearDown();
  }

  // Opens the instrument, starts a read and closes the handle, which gives up on the read.
  void CloseWithAStuckRead() {
    DeviceHandle handle = kInvalidHandle;
    ASSERT_EQ(driver_->OpenDevice(OnlyPath(), OpenMode::Transfer, &handle), kErrSuccess);
    ASSERT_EQ(driver_->ReadAsync(handle, buffer_.data(), kMaxFrameSize, &record_), kErrIoPending);
    ASSERT_EQ(driver_->CloseHandle(handle), kErrSuccess);
    std::uint32_t bytes = 0;
    EXPECT_EQ(driver_->GetOverlappedResult(handle, &record_, &bytes, false), kErrOperationAborted);
  }

  Bytes buffer_ = Bytes(kMaxFrameSize);
  COverlapped record_;
};

// Interface locks this process holds: one per interface it keeps claimed.
int HeldInterfaceLocks() {
  int held = 0;
  for (int fd = 0; fd < 1024; ++fd) {
    char name[64];
    std::snprintf(name, sizeof name, "/proc/self/fdinfo/%d", fd);
    FILE* info = std::fopen(name, "r");
    if (!info) continue;
    char line[256];
    while (std::fgets(line, sizeof line, info)) held += std::strstr(line, "OFDLCK") != nullptr;
    std::fclose(info);
  }
  return held;
}

TEST_F(DriverWithStuckCancel, ReopeningTheSameInterfaceTakesBackWhatATimedOutCloseKept) {
  CloseWithAStuckRead();
  EXPECT_EQ(HeldInterfaceLocks(), 1) << "the closed handle still holds the interface";
  // Another program is still refused while the handle left behind holds the interface...
  EXPECT_EQ(OpenInAnotherProcess(OnlyPath()), 1);
  // ... but this process does not lock itself out.
  const DeviceHandle handle = OpenTransfer();
  EXPECT_EQ(HeldInterfaceLocks(), 1) << "only the new handle";
  const Bytes answer = Exchange(handle, RawFrames::QryVersion());
  EXPECT_EQ(RawFrames::Check(answer.data(), answer.size()), "");
}

TEST_F(DriverWithStuckCancel, ReconnectingTheInstrumentReleasesWhatATimedOutCloseKept) {
  CloseWithAStuckRead();
  sim_->Reboot(Sim::ImageType::UpdateProgram);
  ASSERT_TRUE(changes_.WaitFor(DeviceChange::Left));
  ASSERT_TRUE(changes_.WaitFor(DeviceChange::Arrived));
  OnlyPath();  // the scan after the change
  EXPECT_EQ(HeldInterfaceLocks(), 0);
  const Bytes answer = Exchange(OpenTransfer(), RawFrames::QryVersion());
  EXPECT_EQ(RawFrames::Check(answer.data(), answer.size()), "");
}

TEST_F(DriverWithInstrument, UnplugEndsAPendingReadWithDeviceGone) {
  const DeviceHandle handle = OpenTransfer();
  Bytes buffer(kMaxFrameSize);
  COverlapped record;
  ASSERT_EQ(driver_->ReadAsync(handle, buffer.data(), kMaxFrameSize, &record), kErrIoPending);
  sim_->Unplug();
  const CompletionPacket packet = Await(record);
  EXPECT_EQ(packet.error, kErrDeviceGone) << ErrorText(packet.error);
  EXPECT_TRUE(changes_.WaitFor(DeviceChange::Left));
  std::vector<std::string> paths;
  EXPECT_EQ(driver_->ListInterfaces(kClassGenericDriver, &paths), kErrSuccess);
  EXPECT_TRUE(paths.empty());
  EXPECT_EQ(driver_->ReadAsync(handle, buffer.data(), kMaxFrameSize, &record), kErrDeviceGone);
}

TEST_F(DriverWithInstrument, RebootComesBackUnderANewPath) {
  const std::string before = OnlyPath();
  sim_->Reboot(Sim::ImageType::Os);
  ASSERT_TRUE(changes_.WaitFor(DeviceChange::Left));
  ASSERT_TRUE(changes_.WaitFor(DeviceChange::Arrived));
  const std::string after = OnlyPath();
  EXPECT_NE(after, before);
  // Only the address differs: same bus, port chain, interface and class.
  EXPECT_EQ(after.substr(0, after.size() - 14), before.substr(0, before.size() - 14));
  EXPECT_EQ(after.substr(after.size() - 11), before.substr(before.size() - 11));
  DeviceHandle handle = kInvalidHandle;
  EXPECT_EQ(driver_->OpenDevice(before, OpenMode::Identify, &handle), kErrNotFound);
  ASSERT_EQ(driver_->OpenDevice(after, OpenMode::Identify, &handle), kErrSuccess);
  handles_.push_back(handle);
}

TEST_F(DriverWithInstrument, EventRegistrationNeedsATransferHandleAndTheSameEvent) {
  const DeviceHandle handle = OpenTransfer();
  CSyncEvent event(false, false), other(false, false);
  const auto bytes = EventHandleBytes(&event);
  const auto otherBytes = EventHandleBytes(&other);
  std::uint8_t record[kInterruptRecordSize];
  std::uint32_t returned = 9;
  EXPECT_EQ(
      driver_->IoControl(handle, IOCTL_GENUSB_REGISTER_EVENT, bytes.data(), 4, nullptr, 0, nullptr),
      kErrInvalidParameter);
  ASSERT_EQ(
      driver_->IoControl(handle, IOCTL_GENUSB_REGISTER_EVENT, bytes.data(), 8, nullptr, 0, nullptr),
      kErrSuccess);
  // Nothing waits: no record, no signal.
  EXPECT_EQ(
      driver_->IoControl(handle, IOCTL_GENUSB_READ_EVENT_DATA, nullptr, 0, record, 16, &returned),
      kErrSuccess);
  EXPECT_EQ(returned, 0u);
  EXPECT_FALSE(event.Wait(0));
  EXPECT_EQ(driver_->IoControl(handle, IOCTL_GENUSB_UNREGISTER_EVENT, otherBytes.data(), 8, nullptr,
                               0, nullptr),
            kErrInvalidParameter);
  EXPECT_EQ(driver_->IoControl(handle, IOCTL_GENUSB_UNREGISTER_EVENT, bytes.data(), 8, nullptr, 0,
                               nullptr),
            kErrSuccess);
}

// Sends one interrupt record; the driver re-arms its interrupt read after each record, so a
// record sent at once after another may find none pending for a moment.
bool SendRecord(Sim::CSimulatedInstrument& sim, const Bytes& record) {
  for (int attempt = 0; attempt < kWaitMs; ++attempt) {
    if (sim.SendInterruptRecord(record)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST_F(DriverWithInstrument, InterruptRecordsWaitInOrderAndSetTheRegisteredEvent) {
  const DeviceHandle handle = OpenTransfer();
  CSyncEvent event(false, false);
  const auto input = EventHandleBytes(&event);
  auto readRecord = [&](std::uint32_t* returned) {
    Bytes record(kInterruptRecordSize, 0xEE);
    EXPECT_EQ(driver_->IoControl(handle, IOCTL_GENUSB_READ_EVENT_DATA, nullptr, 0, record.data(),
                                 kInterruptRecordSize, returned),
              kErrSuccess);
    return record;
  };
  const Bytes full = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                      0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
  const Bytes shortRecord = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
  ASSERT_EQ(driver_->IoControl(handle, IOCTL_GENUSB_REGISTER_EVENT, input.data(), 8, nullptr, 0,
                               nullptr),
            kErrSuccess);
  ASSERT_TRUE(SendRecord(*sim_, full));
  EXPECT_TRUE(event.Wait(kWaitMs));
  ASSERT_TRUE(SendRecord(*sim_, shortRecord));
  EXPECT_TRUE(event.Wait(kWaitMs));

  std::uint32_t returned = 0;
  EXPECT_EQ(readRecord(&returned), full);
  EXPECT_EQ(returned, 16u);
  Bytes padded = shortRecord;
  padded.resize(kInterruptRecordSize, 0);
  EXPECT_EQ(readRecord(&returned), padded);
  EXPECT_EQ(returned, 5u);
  readRecord(&returned);
  EXPECT_EQ(returned, 0u);

  // Without an event records still wait; registering then signals at once.
  ASSERT_EQ(driver_->IoControl(handle, IOCTL_GENUSB_UNREGISTER_EVENT, input.data(), 8, nullptr, 0,
                               nullptr),
            kErrSuccess);
  ASSERT_TRUE(SendRecord(*sim_, shortRecord));
  ASSERT_TRUE(SendRecord(*sim_, full));  // taken only once the first was queued
  EXPECT_FALSE(event.Wait(0));
  ASSERT_EQ(driver_->IoControl(handle, IOCTL_GENUSB_REGISTER_EVENT, input.data(), 8, nullptr, 0,
                               nullptr),
            kErrSuccess);
  EXPECT_TRUE(event.Wait(0));
  EXPECT_EQ(readRecord(&returned), padded);
  // The second record may still be on its way; its arrival sets the event again.
  Bytes next = readRecord(&returned);
  if (returned == 0) {
    EXPECT_TRUE(event.Wait(kWaitMs));
    next = readRecord(&returned);
  }
  EXPECT_EQ(next, full);
  driver_->CloseHandle(handle);  // withdraws the event before it goes
}

// --- packets --------------------------------------------------------------------------------

// The instrument as a real device controller sees the pipes: in packets of 64 (full speed)
// or 512 bytes (high speed), a receive ending only on a short packet, a zero-length packet
// or a full buffer of its message size (4096 here, so that frames of that size stay small).
class DriverInPacketMode : public DriverWithInstrument,
                           public ::testing::WithParamInterface<std::uint16_t> {
 protected:
  static constexpr std::uint32_t kMessageSize = 4096;
  Sim::SimOptions Options() const override {
    Sim::SimOptions options = UpdateProgramOptions();
    options.packetMode = true;
    options.bulkPacketSize = GetParam();
    options.messageSize = kMessageSize;
    return options;
  }
  // Events that would show a frame cut or joined wrongly on its way in.
  std::vector<std::string> BadReceives() const {
    std::vector<std::string> bad;
    for (const std::string& event : sim_->Events()) {
      if (event.rfind("event=bad-frame", 0) == 0 || event == "event=empty-receive") bad.push_back(event);
    }
    return bad;
  }
};

TEST_P(DriverInPacketMode, FramesAtAndAroundPacketMultiplesTravelWholeBothWays) {
  const std::uint32_t p = GetParam();
  const DeviceHandle handle = OpenTransfer();
  const std::uint32_t flash = UpdateProgramOptions().flashAddress;
  const std::uint32_t sizes[] = {p - 1,  p,        p + 1, 2 * p - 1, 2 * p, 2 * p + 1, 3 * p,
                                 kMessageSize - p, kMessageSize - 1, kMessageSize};

  Bytes ack = Exchange(handle, RawFrames::XfrBegin(flash, 1u << 20));
  ASSERT_EQ(RawFrames::Check(ack.data(), ack.size()), "");
  for (std::uint32_t size : sizes) {
    // Acknowledged with status 0 only when exactly this frame was received.
    ack = Exchange(handle, RawFrames::XfrData(size, static_cast<std::uint8_t>(size)));
    ASSERT_EQ(RawFrames::Check(ack.data(), ack.size()), "") << size;
    EXPECT_EQ(RawFrames::GetBe(ack.data() + 12, 4), 5u) << size;  // CAckXfrData
    EXPECT_EQ(RawFrames::GetBe(ack.data() + 16, 2), 0u) << size;
  }
  for (std::uint32_t size : sizes) {
    const Bytes dump = Exchange(handle, RawFrames::MemDump(flash, size - 24));
    ASSERT_EQ(dump.size(), size);
    EXPECT_EQ(RawFrames::Check(dump.data(), dump.size()), "") << size;
  }
  EXPECT_EQ(BadReceives(), std::vector<std::string>{});
}

TEST_P(DriverInPacketMode, TwoAnswersBackToBackArriveAsTwoReads) {
  const std::uint32_t p = GetParam();
  const DeviceHandle handle = OpenTransfer();
  const std::uint32_t flash = UpdateProgramOptions().flashAddress;
  // Both answers wait in the instrument before a read is started; the first ends exactly on
  // a packet boundary.
  for (std::uint32_t size : {2 * p, 100u}) {
    COverlapped write;
    const Bytes request = RawFrames::MemDump(flash, size - 24);
    ASSERT_EQ(driver_->WriteAsync(handle, request.data(), static_cast<std::uint32_t>(request.size()),
                                  &write),
              kErrIoPending);
    EXPECT_EQ(Await(write).error, kErrSuccess);
  }
  ASSERT_GE(sim_->WaitForEvent("event=request protocol=2 message=14 length=30",
                               std::chrono::milliseconds(kWaitMs), 0),
            0);
  for (std::uint32_t size : {2 * p, 100u}) {
    COverlapped read;
    Bytes answer(kMaxFrameSize);
    ASSERT_EQ(driver_->ReadAsync(handle, answer.data(), kMaxFrameSize, &read), kErrIoPending);
    const CompletionPacket packet = Await(read);
    EXPECT_EQ(packet.error, kErrSuccess);
    ASSERT_EQ(packet.bytes, size);
    EXPECT_EQ(RawFrames::Check(answer.data(), size), "") << size;
  }
  EXPECT_EQ(BadReceives(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(FullAndHighSpeed, DriverInPacketMode, ::testing::Values(64, 512),
                         [](const ::testing::TestParamInfo<std::uint16_t>& info) {
                           return "PacketsOf" + std::to_string(info.param);
                         });

// --- stalls, interrupt errors, kernel drivers ----------------------------------------------

// The first CQryVersion's write stalls; the second is taken but its answer's read stalls.
class DriverWithStallingInstrument : public DriverWithInstrument {
 protected:
  Sim::SimOptions Options() const override {
    Sim::SimOptions options = UpdateProgramOptions();
    options.faults.stallOut = Sim::MessageMatch{Sim::kProtocolCtrl, 0, 1};
    options.faults.stallIn = Sim::MessageMatch{Sim::kProtocolCtrl, 0, 2};
    return options;
  }
};

TEST_F(DriverWithStallingInstrument, AHaltedPipeIsClearedAndItsTransferStillFailsAsStalled) {
  const DeviceHandle handle = OpenTransfer();
  const Bytes query = RawFrames::QryVersion();
  const auto length = static_cast<std::uint32_t>(query.size());

  COverlapped write;
  ASSERT_EQ(driver_->WriteAsync(handle, query.data(), length, &write), kErrIoPending);
  EXPECT_EQ(Await(write).error, EPIPE);
  EXPECT_GE(sim_->WaitForEvent("event=clear-halt endpoint=0x02", std::chrono::milliseconds(0)), 0);

  COverlapped read;
  Bytes answer(kMaxFrameSize);
  ASSERT_EQ(driver_->ReadAsync(handle, answer.data(), kMaxFrameSize, &read), kErrIoPending);
  ASSERT_EQ(driver_->WriteAsync(handle, query.data(), length, &write), kErrIoPending);
  CompletionPacket packets[2];
  for (auto& packet : packets) ASSERT_EQ(port_.Get(&packet, kWaitMs), kErrSuccess);
  for (const auto& packet : packets) {
    EXPECT_EQ(packet.error, packet.overlapped == &read ? EPIPE : kErrSuccess);
  }
  EXPECT_GE(sim_->WaitForEvent("event=clear-halt endpoint=0x81", std::chrono::milliseconds(0)), 0);

  // Both pipes work again.
  const Bytes reply = Exchange(handle, query);
  EXPECT_EQ(RawFrames::Check(reply.data(), reply.size()), "");
}

// Two instruments on one bus. The first stalls the write of its first CQryVersion and does not
// answer the host's clear of that halt until the test answers it; the second is well.
class DriverWithASlowClear : public DriverWithInstrument {
 protected:
  void SetUp() override {
    Sim::SimOptions first = UpdateProgramOptions();
    first.faults.stallOut = Sim::MessageMatch{Sim::kProtocolCtrl, 0, 1};
    first.faults.holdClearHalt = true;
    sim_ = std::make_unique<Sim::CSimulatedInstrument>(first);
    other_ = std::make_unique<Sim::CSimulatedInstrument>(SecondOptions(), *sim_);
    driver_ = std::make_unique<CInstrumentDriver>();
  }
  void TearDown() override {
    sim_->AnswerHeldClearHalts();
    DriverWithInstrument::TearDown();
    other_.reset();
  }
  virtual Sim::SimOptions SecondOptions() const {
    Sim::SimOptions second = UpdateProgramOptions();
    second.serialNumber = "SIM-0002";
    return second;
  }
  DeviceHandle OpenTransferOn(const std::string& path) {
    DeviceHandle handle = kInvalidHandle;
    EXPECT_EQ(driver_->OpenDevice(path, OpenMode::Transfer, &handle), kErrSuccess);
    EXPECT_EQ(driver_->AssociateCompletionPort(handle, &port_, 5), kErrSuccess);
    handles_.push_back(handle);
    return handle;
  }

  std::unique_ptr<Sim::CSimulatedInstrument> other_;
};

TEST_F(DriverWithASlowClear, AClearTheDeviceDoesNotAnswerHoldsUpNoOtherTransfer) {
  std::vector<std::string> paths;
  ASSERT_EQ(driver_->ListInterfaces(kClassGenericDriver, &paths), kErrSuccess);
  ASSERT_EQ(paths.size(), 2u);
  // In port order: the first instrument is at port 1.
  const DeviceHandle stalling = OpenTransferOn(paths[0]);
  const DeviceHandle well = OpenTransferOn(paths[1]);
  const Bytes query = RawFrames::QryVersion();

  COverlapped write;
  ASSERT_EQ(driver_->WriteAsync(stalling, query.data(), static_cast<std::uint32_t>(query.size()),
                                &write),
            kErrIoPending);
  ASSERT_GE(sim_->WaitForEvent("event=clear-halt-held endpoint=0x02",
                               std::chrono::milliseconds(kWaitMs)),
            0);
  // The other instrument's exchange completes while the clear waits for its answer...
  const Bytes reply = Exchange(well, query);
  EXPECT_EQ(RawFrames::Check(reply.data(), reply.size()), "");
  // ... and the stalled write is reported once its pipe is cleared, not before.
  EXPECT_TRUE(write.IsPending());
  sim_->AnswerHeldClearHalts();
  EXPECT_EQ(Await(write).error, EPIPE);
  EXPECT_GE(sim_->WaitForEvent("event=clear-halt endpoint=0x02", std::chrono::milliseconds(0)), 0);
}

// The second instrument stalls the write of its first CQryVersion too: its clear waits on the
// driver's one clearing thread behind the first's, which the first instrument holds.
class DriverWithAClearQueuedBehindAHeldOne : public DriverWithASlowClear {
 protected:
  Sim::SimOptions SecondOptions() const override {
    Sim::SimOptions second = DriverWithASlowClear::SecondOptions();
    second.faults.stallOut = Sim::MessageMatch{Sim::kProtocolCtrl, 0, 1};
    return second;
  }
};

// A handle closed while its clear waits is given up on (its close times out); opening the
// interface again lets go of it by force. That must not wait on another instrument that holds
// its clear: the open returns while that clear is still held, and the clear of the handle left
// behind closes it once it has run.
TEST_F(DriverWithAClearQueuedBehindAHeldOne, ReopeningDoesNotWaitForAClearAnotherDeviceHolds) {
  std::vector<std::string> paths;
  ASSERT_EQ(driver_->ListInterfaces(kClassGenericDriver, &paths), kErrSuccess);
  ASSERT_EQ(paths.size(), 2u);
  const DeviceHandle holding = OpenTransferOn(paths[0]);
  const DeviceHandle queued = OpenTransferOn(paths[1]);
  const Bytes query = RawFrames::QryVersion();
  const auto length = static_cast<std::uint32_t>(query.size());
  COverlapped heldWrite, queuedWrite;
  ASSERT_EQ(driver_->WriteAsync(holding, query.data(), length, &heldWrite), kErrIoPending);
  ASSERT_GE(sim_->WaitForEvent("event=clear-halt-held endpoint=0x02", std::chrono::milliseconds(kWaitMs)), 0);
  ASSERT_EQ(driver_->WriteAsync(queued, query.data(), length, &queuedWrite), kErrIoPending);
  ASSERT_GE(other_->WaitForEvent("event=fault-stall endpoint=out", std::chrono::milliseconds(kWaitMs)), 0);
  // Completions are handled in the order the device gives them back: once a control request
  // made now is answered, the stall has been handled and its clear waits.
  Bytes answer;
  ASSERT_EQ(ControlIn(queued, 0xC0, 0, 0, 0, 2, &answer), kErrSuccess);
  EXPECT_TRUE(queuedWrite.IsPending());
  ASSERT_EQ(driver_->CloseHandle(queued), kErrSuccess);
  EXPECT_EQ(Await(queuedWrite).error, kErrOperationAborted);

  auto reopened = std::async(std::launch::async, [this, &paths] {
    DeviceHandle handle = kInvalidHandle;
    const int error = driver_->OpenDevice(paths[1], OpenMode::Transfer, &handle);
    return std::make_pair(error, handle);
  });
  // Bounded only so that a driver that waits fails the test instead of hanging it.
  const bool returned = reopened.wait_for(std::chrono::milliseconds(kWaitMs)) == std::future_status::ready;
  const bool stillHeld = sim_->WaitForEvent("event=clear-halt endpoint=0x02", std::chrono::milliseconds(0)) < 0;
  sim_->AnswerHeldClearHalts();
  const auto [error, handle] = reopened.get();
  ASSERT_EQ(error, kErrSuccess) << ErrorText(error);
  EXPECT_TRUE(returned && stillHeld) << "the open waited for the other instrument's clear";
  handles_.push_back(handle);
  EXPECT_EQ(Await(heldWrite).error, EPIPE);

  // The clear left behind has run on the handle given up on, and cleared the pipe for the new one.
  ASSERT_GE(other_->WaitForEvent("event=clear-halt endpoint=0x02", std::chrono::milliseconds(kWaitMs)), 0);
  ASSERT_EQ(driver_->AssociateCompletionPort(handle, &port_, 5), kErrSuccess);
  const Bytes reply = Exchange(handle, query);
  EXPECT_EQ(RawFrames::Check(reply.data(), reply.size()), "");
  EXPECT_EQ(HeldInterfaceLocks(), 2) << "the first instrument's handle and the new one";
}

// Control requests are never answered, and a hung controller keeps what the host cancels.
class DriverWithStuckControl : public DriverWithInstrument {
 protected:
  Sim::SimOptions Options() const override {
    Sim::SimOptions options = UpdateProgramOptions();
    options.faults.silentControl = true;
    options.faults.stuckCancel = true;
    return options;
  }
};

TEST_F(DriverWithStuckControl, AControlRequestKeptAfterItsCancelFailsAsTimedOut) {
  const DeviceHandle handle = OpenIdentify();
  ASSERT_NE(handle, kInvalidHandle);
  Bytes out;
  EXPECT_EQ(ControlIn(handle, 0x80, 6, 0x0100, 0, 18, &out), kErrTimeout);
  EXPECT_TRUE(out.empty());
  // The device leaving gives the request back at last; the driver frees it then (the leak
  // check of the sanitizer build sees to that).
  sim_->Unplug();
  ASSERT_TRUE(changes_.WaitFor(DeviceChange::Left));
}

TEST_F(DriverWithInstrument, InterruptRecordsOutliveErrorsAndStallsOfTheirPipe) {
  const DeviceHandle handle = OpenTransfer();
  CSyncEvent event(false, false);
  const auto input = EventHandleBytes(&event);
  ASSERT_EQ(driver_->IoControl(handle, IOCTL_GENUSB_REGISTER_EVENT, input.data(), 8, nullptr, 0,
                               nullptr),
            kErrSuccess);
  const Bytes record(kInterruptRecordSize, 0x42);
  for (bool stall : {false, true}) {
    SCOPED_TRACE(stall ? "stall" : "transmission error");
    const std::size_t from = sim_->Events().size();
    sim_->FailInterruptTransfers(1, stall);
    ASSERT_GE(sim_->WaitForEvent("event=interrupt-fault", std::chrono::milliseconds(kWaitMs), from), 0);
    ASSERT_TRUE(SendRecord(*sim_, record));
    EXPECT_TRUE(event.Wait(kWaitMs));
    Bytes got(kInterruptRecordSize);
    std::uint32_t returned = 0;
    ASSERT_EQ(driver_->IoControl(handle, IOCTL_GENUSB_READ_EVENT_DATA, nullptr, 0, got.data(),
                                 kInterruptRecordSize, &returned),
              kErrSuccess);
    EXPECT_EQ(got, record);
  }
  EXPECT_GE(sim_->WaitForEvent("event=clear-halt endpoint=0x83", std::chrono::milliseconds(0)), 0);
  driver_->CloseHandle(handle);  // withdraws the event before it goes
}

TEST_F(DriverWithInstrument, AnInterruptPipeThatKeepsFailingRestsAndComesBackLater) {
  const DeviceHandle handle = OpenTransfer();
  // The first attempt and three at once after it fail; then the pipe rests.
  sim_->FailInterruptTransfers(4, false);
  int failed = -1;
  for (int i = 0; i < 4; ++i) {
    failed = sim_->WaitForEvent("event=interrupt-fault", std::chrono::milliseconds(kWaitMs),
                                static_cast<std::size_t>(failed + 1));
    ASSERT_GE(failed, 0) << "failure " << i + 1;
  }
  const auto restStarted = std::chrono::steady_clock::now();
  // The driver reaps the device's completions in order: once a control request made now is
  // answered, it has handled the fourth failure, and a fifth attempt would be waiting in the
  // instrument. (A control request does not wake a resting pipe.)
  Bytes answer;
  ASSERT_EQ(ControlIn(handle, 0xC0, 0, 0, 0, 2, &answer), kErrSuccess);
  EXPECT_FALSE(sim_->SendInterruptRecord(Bytes(kInterruptRecordSize, 1)))
      << "a fifth attempt followed at once";
  // Once the rest (a second) is over, the next transfer on the handle starts it again: it takes
  // the interrupt transfer along before it ends. When the rest began is the driver's to know, so
  // the test tries a transfer now and then until the pipe is back.
  bool back = false;
  while (!back && std::chrono::steady_clock::now() - restStarted < std::chrono::milliseconds(kWaitMs)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const Bytes reply = Exchange(handle, RawFrames::QryVersion());
    EXPECT_EQ(RawFrames::Check(reply.data(), reply.size()), "");
    back = sim_->SendInterruptRecord(Bytes(kInterruptRecordSize, 2));
  }
  EXPECT_TRUE(back) << "the pipe never came back";
}

}  // namespace

namespace Sim {

// The kind's name in messages and test lists, rather than its value's bytes.
void PrintTo(SimFaults::KernelDriver kind, std::ostream* os) {
  switch (kind) {
    case SimFaults::KernelDriver::None: *os << "None"; return;
    case SimFaults::KernelDriver::Detachable: *os << "Detachable"; return;
    case SimFaults::KernelDriver::Stuck: *os << "Stuck"; return;
  }
}

}  // namespace Sim

namespace {

class DriverWithKernelDriver : public DriverWithInstrument,
                               public ::testing::WithParamInterface<Sim::SimFaults::KernelDriver> {
 protected:
  Sim::SimOptions Options() const override {
    Sim::SimOptions options = UpdateProgramOptions();
    options.faults.kernelDriver = GetParam();
    return options;
  }
};

TEST_P(DriverWithKernelDriver, OpenDetachesItForAsLongAsTheHandleIsOpen_OrFailsWhenItStays) {
  DeviceHandle handle = kInvalidHandle;
  const int error = driver_->OpenDevice(OnlyPath(), OpenMode::Transfer, &handle);
  if (GetParam() == Sim::SimFaults::KernelDriver::Stuck) {
    EXPECT_EQ(error, kErrKernelDriverActive) << ErrorText(error);
    EXPECT_EQ(handle, kInvalidHandle);
    EXPECT_LT(sim_->WaitForEvent("event=kernel-driver", std::chrono::milliseconds(0)), 0);
    return;
  }
  ASSERT_EQ(error, kErrSuccess) << ErrorText(error);
  const int detached = sim_->WaitForEvent("event=kernel-driver action=detach", std::chrono::milliseconds(0));
  EXPECT_GE(detached, 0);
  EXPECT_LT(sim_->WaitForEvent("event=kernel-driver action=attach", std::chrono::milliseconds(0)), 0);
  ASSERT_EQ(driver_->CloseHandle(handle), kErrSuccess);
  EXPECT_GT(sim_->WaitForEvent("event=kernel-driver action=attach", std::chrono::milliseconds(0)),
            detached);
}

INSTANTIATE_TEST_SUITE_P(DetachableOrStuck, DriverWithKernelDriver,
                         ::testing::Values(Sim::SimFaults::KernelDriver::Detachable,
                                           Sim::SimFaults::KernelDriver::Stuck),
                         [](const ::testing::TestParamInfo<Sim::SimFaults::KernelDriver>& info) {
                           return ::testing::PrintToString(info.param);
                         });

// A probe that could not do its part says so and ends.
int Failed(const char* why) {
  std::puts(why);
  return 2;
}

// The probes' end: "ready", then wait until the test closes our standard input.
int HoldUntilTold() {
  std::puts("ready");
  std::fflush(stdout);
  char c = 0;
  while (read(0, &c, 1) > 0) {
  }
  return 0;
}

// The user "nobody": cannot open the device node, but can open and lock a world-readable
// file of a predictable name (made here as a run of a tool would have left it).
int LockAsNobody(const std::string& node) {
  const std::vector<std::string> lockFiles = LockFilesOfTheNode(node);
  if (lockFiles.empty()) return Failed("no node");
  const int made = open(lockFiles.front().c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  if (made < 0) return Failed("no lock file");
  close(made);
  const gid_t nogroup = 65534;
  const uid_t nobody = 65534;
  if (setgroups(1, &nogroup) != 0 || setgid(nogroup) != 0 || setuid(nobody) != 0) return Failed("cannot become nobody");
  if (open(node.c_str(), O_RDONLY | O_NONBLOCK) >= 0) return Failed("nobody opened the node");
  const int fd = open(lockFiles.front().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) return Failed("lock file not locked");
  return HoldUntilTold();
}

// Someone who may read the device node (Debian's default mode for USB devices lets every user
// read them) and locks it every way reading allows.
int LockAsReader(const std::string& node) {
  const int fd = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Failed("node not opened");
  struct flock whole {};
  whole.l_type = F_RDLCK;
  whole.l_whence = SEEK_SET;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fcntl(fd, F_OFD_SETLK, &whole) != 0) return Failed("node not locked");
  return HoldUntilTold();
}

}  // namespace

// Runs under umockdev's preload (CTest starts it through under-umockdev.sh). With
// --open-probe PATH it is the second process of the exclusive-open test instead, and with
// --hold, --lock-as-nobody or --lock-as-reader another program of the lock tests.
int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--open-probe") == 0) {
    CInstrumentDriver driver;
    DeviceHandle handle = kInvalidHandle;
    const int error = driver.OpenDevice(argv[2], OpenMode::Transfer, &handle);
    if (error == kErrSuccess) driver.CloseHandle(handle);
    return error == kErrSuccess ? 0 : error == kErrAccessDenied ? 1 : 2;
  }
  if (argc == 3 && std::strcmp(argv[1], "--hold") == 0) {
    CInstrumentDriver driver;
    DeviceHandle handle = kInvalidHandle;
    if (driver.OpenDevice(argv[2], OpenMode::Transfer, &handle) != kErrSuccess) return Failed("not opened");
    return HoldUntilTold();
  }
  if (argc == 3 && std::strcmp(argv[1], "--lock-as-nobody") == 0) return LockAsNobody(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--lock-as-reader") == 0) return LockAsReader(argv[2]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
