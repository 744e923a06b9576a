// The Windows driver backend where no instrument and no maker's driver are present (wine, or a
// computer without the instrument): enumeration finds nothing, and the transfer half works on
// a named pipe standing in for a device interface (it opens as "\\?\pipe\..." does).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "driver/InstrumentDriver.h"
#include "driver/IoControl.h"
#include "platform/CompletionPort.h"
#include "platform/Error.h"
#include "platform/Overlapped.h"
#include "platform/SyncEvent.h"

using namespace Driver;
using Platform::kErrSuccess;

namespace {

// The device side of a named pipe: one frame in each direction at a time.
class CPipeDevice {
 public:
  // The process id keeps two test processes that run at once from meeting on one pipe: process
  // 4321 gets "hx-driver-test-4321".
  CPipeDevice() : name_("hx-driver-test-" + std::to_string(GetCurrentProcessId())) {
    // Message type and message read mode keep each write whole, so one ReadFile returns one frame.
    // Without overlapped mode, Receive and Send block. The instance count of 1 makes a second
    // CPipeDevice in the same process fail to open while the first lives.
    server_ = CreateNamedPipeA(("\\\\.\\pipe\\" + name_).c_str(), PIPE_ACCESS_DUPLEX,
                               PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 65536, 65536, 0,
                               nullptr);
  }
  ~CPipeDevice() { CloseHandle(server_); }
  // The object owns server_ and closes it in its destructor; a copy would close the same handle
  // twice.
  CPipeDevice(const CPipeDevice&) = delete;
  CPipeDevice& operator=(const CPipeDevice&) = delete;

  // Names the pipe created above under "\\.\pipe\", but with the "\\?\" prefix that a device
  // interface path carries.
  std::string Path() const { return "\\\\?\\pipe\\" + name_; }
  bool IsOpen() const { return server_ != INVALID_HANDLE_VALUE; }
  // Blocks until a message is there. A failed read gives "", as does a message of more than 256
  // bytes, because ReadFile then fails with ERROR_MORE_DATA.
  std::string Receive() {
    char buffer[256];
    DWORD read = 0;
    return ReadFile(server_, buffer, sizeof buffer, &read, nullptr) ? std::string(buffer, read) : "";
  }
  bool Send(const std::string& frame) {
    // WriteFile needs a place for the count when no OVERLAPPED is passed, although nothing reads
    // it here.
    DWORD written = 0;
    return WriteFile(server_, frame.data(), static_cast<DWORD>(frame.size()), &written, nullptr);
  }

 private:
  std::string name_;
  HANDLE server_;
};

}  // namespace

TEST(Win32Driver, WithoutTheMakersDriverEveryClassListsNothing) {
  CInstrumentDriver driver;
  for (const Guid* interfaceClass : {&kClassGenericDriver, &kClassGenericTrace, &kClassSelvik, &kClassKarsto}) {
    // Seeded so that the emptiness check shows ListInterfaces replaces the old contents; adding
    // nothing to the list would not pass.
    std::vector<std::string> paths{"left over"};
    EXPECT_EQ(driver.ListInterfaces(*interfaceClass, &paths), kErrSuccess) << ToString(*interfaceClass);
    EXPECT_TRUE(paths.empty()) << ToString(*interfaceClass);
  }
  // A well-formed GUID outside the four classes is an invalid parameter, while a known class
  // without devices succeeds with an empty list.
  const Guid unknown = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  std::vector<std::string> paths;
  EXPECT_EQ(driver.ListInterfaces(unknown, &paths), Platform::kErrInvalidParameter);
}

TEST(Win32Driver, OpensOnlyDeviceInterfacePaths) {
  CInstrumentDriver driver;
  // A plain file, a "usb:" path, a pipe under the "\\.\" prefix, and a path of the right shape
  // that names no device.
  struct Case {
    const char* path;
  } cases[] = {{"C:\\windows\\win.ini"}, {"usb:001:1.4:007:00:generic"}, {"\\\\.\\pipe\\x"},
               {"\\\\?\\root#nothing#0000#{5c1a0e01-7a3d-4b8e-9f10-6d2e11c00001}"}};
  for (const Case& c : cases) {
    // Starts at 42 so that the check below shows a failed open resets the handle. The error code
    // itself is left open.
    DeviceHandle handle = 42;
    EXPECT_NE(driver.OpenDevice(c.path, OpenMode::Identify, &handle), kErrSuccess) << c.path;
    EXPECT_EQ(handle, kInvalidHandle) << c.path;
  }
}

TEST(Win32Driver, StaleHandlesAreRefused) {
  CInstrumentDriver driver;
  Platform::COverlapped record;
  char buffer[16];
  std::uint32_t bytes = 0;
  // No device was opened, so 7 names nothing; each of the four calls must say so with the same
  // code.
  EXPECT_EQ(driver.IoControl(7, IOCTL_GENUSB_GET_DRIVER_ID, nullptr, 0, buffer, sizeof buffer, &bytes),
            Platform::kErrInvalidHandle);
  EXPECT_EQ(driver.ReadAsync(7, buffer, sizeof buffer, &record), Platform::kErrInvalidHandle);
  EXPECT_EQ(driver.CancelIo(7), Platform::kErrInvalidHandle);
  EXPECT_EQ(driver.CloseHandle(7), Platform::kErrInvalidHandle);
}

TEST(Win32Driver, TransfersCompleteOnThePortAndCloseEndsAPendingRead) {
  CPipeDevice device;
  ASSERT_TRUE(device.IsOpen());
  CInstrumentDriver driver;
  DeviceHandle handle = kInvalidHandle;
  ASSERT_EQ(driver.OpenDevice(device.Path(), OpenMode::Transfer, &handle), kErrSuccess);
  Platform::CCompletionPort port;
  ASSERT_EQ(driver.AssociateCompletionPort(handle, &port, 5), kErrSuccess);
  // A handle takes one association; repeating it is refused even with the same port and key.
  EXPECT_EQ(driver.AssociateCompletionPort(handle, &port, 5), Platform::kErrInvalidParameter);

  // A write of one frame: the driver keeps no hold on the caller's bytes.
  Platform::COverlapped writeRecord;
  std::string frame = "00000012-frame";
  ASSERT_EQ(driver.WriteAsync(handle, frame.data(), static_cast<std::uint32_t>(frame.size()), &writeRecord),
            Platform::kErrIoPending);
  // The length stays the same and only the content changes, before the completion is fetched.
  // Receive below must still see the original text.
  frame.assign(frame.size(), 'x');
  Platform::CompletionPacket packet;
  ASSERT_EQ(port.Get(&packet, 5000), kErrSuccess);
  EXPECT_EQ(packet.key, 5u);
  EXPECT_EQ(packet.overlapped, &writeRecord);
  // Eight digits, a dash and five letters make 14 bytes. They fit the pipe's 65536-byte buffer, so
  // the write completes before the device reads.
  EXPECT_EQ(packet.bytes, 14u);
  EXPECT_EQ(device.Receive(), "00000012-frame");

  // A read answered by the device from another thread.
  Platform::COverlapped readRecord;
  std::vector<char> buffer(kMaxFrameSize);
  ASSERT_EQ(driver.ReadAsync(handle, buffer.data(), kMaxFrameSize, &readRecord), Platform::kErrIoPending);
  // Refused while the first read is pending on this record. The packet fetched below still belongs
  // to that first read.
  EXPECT_EQ(driver.ReadAsync(handle, buffer.data(), kMaxFrameSize, &readRecord), Platform::kErrInvalidParameter);
  std::thread answer([&] { EXPECT_TRUE(device.Send("answer")); });
  ASSERT_EQ(port.Get(&packet, 5000), kErrSuccess);
  answer.join();
  EXPECT_EQ(packet.overlapped, &readRecord);
  std::uint32_t bytes = 0;
  EXPECT_EQ(driver.GetOverlappedResult(handle, &readRecord, &bytes, true), kErrSuccess);
  // The text is cut by the returned count, 6 for "answer", and not by a terminator.
  EXPECT_EQ(std::string(buffer.data(), bytes), "answer");

  // Closing with a read outstanding: it completes, aborted, before CloseHandle returns.
  ASSERT_EQ(driver.ReadAsync(handle, buffer.data(), kMaxFrameSize, &readRecord), Platform::kErrIoPending);
  EXPECT_EQ(driver.CloseHandle(handle), kErrSuccess);
  // Checked before the port is read, so the completion must have happened inside CloseHandle. The
  // outcome stays readable through the record although the handle is closed.
  EXPECT_FALSE(readRecord.IsPending());
  EXPECT_EQ(driver.GetOverlappedResult(handle, &readRecord, &bytes, false), Platform::kErrOperationAborted);
  // The aborted read also posts its packet, so a loop waiting on the port sees it end.
  ASSERT_EQ(port.Get(&packet, 5000), kErrSuccess);
  EXPECT_EQ(packet.error, Platform::kErrOperationAborted);
  EXPECT_EQ(driver.CloseHandle(handle), Platform::kErrInvalidHandle);
}

TEST(Win32Driver, RefusesTransfersTheInterfaceDoesNotAllow) {
  CPipeDevice device;
  ASSERT_TRUE(device.IsOpen());
  CInstrumentDriver driver;
  DeviceHandle handle = kInvalidHandle;
  ASSERT_EQ(driver.OpenDevice(device.Path(), OpenMode::Transfer, &handle), kErrSuccess);
  Platform::COverlapped record;
  // One byte over the limit, so the "too long" case still has real memory behind its length.
  std::vector<char> buffer(kMaxFrameSize + 1);
  Platform::CSyncEvent event(false, false);
  const auto eventBytes = EventHandleBytes(&event);
  // The calls run in written order while the array is being filled; the loop below only compares
  // their results. The 4-byte registration is refused, so the event in the last case was indeed
  // never registered.
  struct Case {
    const char* what;
    int result;
  } cases[] = {
      {"too long", driver.WriteAsync(handle, buffer.data(), kMaxFrameSize + 1, &record)},
      {"empty", driver.WriteAsync(handle, buffer.data(), 0, &record)},
      {"no record", driver.ReadAsync(handle, buffer.data(), 16, nullptr)},
      {"unknown request", driver.IoControl(handle, 0x222FFC, nullptr, 0, nullptr, 0, nullptr)},
      {"event of 4 bytes", driver.IoControl(handle, IOCTL_GENUSB_REGISTER_EVENT, eventBytes.data(), 4, nullptr, 0, nullptr)},
      {"unregistering an event never registered",
       driver.IoControl(handle, IOCTL_GENUSB_UNREGISTER_EVENT, eventBytes.data(), 8, nullptr, 0, nullptr)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, Platform::kErrInvalidParameter) << c.what;
  // A refused write must not leave the record pending, since no completion would follow to clear
  // it.
  EXPECT_FALSE(record.IsPending());
  EXPECT_EQ(driver.CloseHandle(handle), kErrSuccess);
}
