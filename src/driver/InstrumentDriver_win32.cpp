// The instrument driver on Windows: the maker's kernel driver, reached through the system.
// Device interfaces of the four classes are listed with SetupAPI, opened with CreateFileA
// (exclusively), asked with DeviceIoControl, and read and written with overlapped
// ReadFile/WriteFile whose completions the system queues on the associated completion port.
//
// Arrivals and departures: the system sends WM_DEVICECHANGE to the hidden message window
// itself (platform/MessageWindow_win32.cpp registers it for device interfaces), so the
// device-change callback is kept and never called here.
//
// Threads: the driver owns none. Handles are numbers of our own that map to the system's
// handles, so that a stale number never reaches another device; a system handle is closed once
// the last operation that uses it has returned.
#include <windows.h>
#include <setupapi.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "driver/InstrumentDriver.h"
#include "driver/IoControl.h"
#include "platform/CompletionPort.h"
#include "platform/Error.h"
#include "platform/Native_win32.h"
#include "platform/Overlapped.h"
#include "platform/SyncEvent.h"

namespace Driver {
namespace {

// A transfer the system has not given back this long after its cancel is left to it.
constexpr auto kCloseWait = std::chrono::milliseconds(2000);

int LastError() { return static_cast<int>(GetLastError()); }

bool IsKnownClass(const Guid& interfaceClass) {
  for (const Guid* known : {&kClassGenericDriver, &kClassGenericTrace, &kClassSelvik, &kClassKarsto})
    if (*known == interfaceClass) return true;
  return false;
}

GUID ToSystemGuid(const Guid& guid) {
  GUID system;
  system.Data1 = guid.data1;
  system.Data2 = guid.data2;
  system.Data3 = guid.data3;
  std::memcpy(system.Data4, guid.data4, sizeof system.Data4);
  return system;
}

// Whether the process runs on 64-bit Windows: always for a 64-bit program, and for a 32-bit
// one when the system runs it under WOW64 (IsWow64Process, which older systems lack).
bool OnSixtyFourBitWindows() {
  if (sizeof(void*) == 8) return true;
  using IsWow64 = BOOL(WINAPI*)(HANDLE, PBOOL);
  HMODULE kernel = GetModuleHandleA("kernel32");
  auto isWow64 = kernel ? reinterpret_cast<IsWow64>(
                              reinterpret_cast<void (*)()>(GetProcAddress(kernel, "IsWow64Process")))
                        : nullptr;
  BOOL wow64 = FALSE;
  return isWow64 && isWow64(GetCurrentProcess(), &wow64) && wow64;
}

// The smallest output each request may be given (the answer's size; CONTROL_IN: wLength).
std::uint32_t MinimumOutput(std::uint32_t code, const void* in) {
  switch (code) {
    case IOCTL_GENUSB_READ_EVENT_DATA:
      return kInterruptRecordSize;
    case IOCTL_GENUSB_GET_DRIVER_ID:
      return 1;
    case IOCTL_GENUSB_GET_MANUFACTURER_INDEX:
    case IOCTL_GENUSB_GET_PRODUCT_INDEX:
    case IOCTL_GENUSB_GET_SERIAL_INDEX:
    case IOCTL_GENUSB_GET_INTERFACE_INDEX:
      return 1;
    case IOCTL_GENUSB_GET_INTERFACE_NUMBER:
      return 2;
    case IOCTL_GENUSB_CONTROL_IN: {
      const auto* setup = static_cast<const std::uint8_t*>(in);
      return static_cast<std::uint32_t>(setup[6] | setup[7] << 8);
    }
    default:
      return 0;
  }
}

// One open device interface. The system handle is closed when the last user lets go.
struct COpenDevice {
  COpenDevice(HANDLE f, OpenMode m) : file(f), mode(m) {}
  ~COpenDevice() { ::CloseHandle(file); }
  COpenDevice(const COpenDevice&) = delete;
  COpenDevice& operator=(const COpenDevice&) = delete;

  const HANDLE file;
  const OpenMode mode;
  std::mutex lock;
  bool associated = false;                      // guarded by lock
  std::vector<Platform::COverlapped*> records;  // every record a transfer used; guarded by lock
  Platform::CSyncEvent* registeredEvent = nullptr;  // guarded by lock
};

}  // namespace

class CInstrumentDriver::CImpl {
 public:
  std::shared_ptr<COpenDevice> Find(DeviceHandle handle) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = open_.find(handle);
    return found == open_.end() ? nullptr : found->second;
  }

  DeviceHandle Add(std::shared_ptr<COpenDevice> device) {
    std::lock_guard<std::mutex> guard(lock_);
    const DeviceHandle handle = next_++;
    open_.emplace(handle, std::move(device));
    return handle;
  }

  std::shared_ptr<COpenDevice> Remove(DeviceHandle handle) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = open_.find(handle);
    if (found == open_.end()) return nullptr;
    std::shared_ptr<COpenDevice> device = std::move(found->second);
    open_.erase(found);
    return device;
  }

  std::vector<DeviceHandle> Handles() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<DeviceHandle> handles;
    for (const auto& entry : open_) handles.push_back(entry.first);
    return handles;
  }

  void SetCallback(DeviceChangeCallback callback) {
    std::lock_guard<std::mutex> guard(lock_);
    callback_ = std::move(callback);
  }

 private:
  std::mutex lock_;
  std::map<DeviceHandle, std::shared_ptr<COpenDevice>> open_;
  DeviceHandle next_ = 1;
  DeviceChangeCallback callback_;  // kept only: see the top of this file
};

CInstrumentDriver::CInstrumentDriver() : impl_(std::make_unique<CImpl>()) {}

CInstrumentDriver::~CInstrumentDriver() {
  for (DeviceHandle handle : impl_->Handles()) CloseHandle(handle);
}

int CInstrumentDriver::ListInterfaces(const Guid& interfaceClass, std::vector<std::string>* paths) {
  if (!IsKnownClass(interfaceClass) || paths == nullptr) return Platform::kErrInvalidParameter;
  paths->clear();
  const GUID guid = ToSystemGuid(interfaceClass);
  HDEVINFO set = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return LastError();
  // A member whose path cannot be read is left out; the listing reports the first such error
  // after it has listed all the others.
  int failure = Platform::kErrSuccess;
  std::vector<DWORD> detail;  // DWORD-aligned, as the structure needs
  for (DWORD member = 0;; ++member) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, member, &data)) {
      if (GetLastError() != ERROR_NO_MORE_ITEMS && failure == Platform::kErrSuccess) failure = LastError();
      break;
    }
    DWORD required = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    BOOL ok = FALSE;
    for (;;) {
      detail.assign((required + sizeof(DWORD) - 1) / sizeof(DWORD), 0);
      auto* header = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(detail.data());
      // The size of the fixed part, not of the buffer (5 in a 32-bit process, 8 in a 64-bit one).
      header->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
      ok = SetupDiGetDeviceInterfaceDetailA(set, &data, header,
                                            static_cast<DWORD>(detail.size() * sizeof(DWORD)),
                                            &required, nullptr);
      if (ok || GetLastError() != ERROR_INSUFFICIENT_BUFFER ||
          required <= detail.size() * sizeof(DWORD))
        break;
    }
    if (!ok) {
      if (failure == Platform::kErrSuccess) failure = LastError();
      continue;
    }
    paths->push_back(reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(detail.data())->DevicePath);
  }
  SetupDiDestroyDeviceInfoList(set);
  return failure;
}

std::string CInstrumentDriver::PortChainOf(const std::string& path) {
  // The device's place as the system names it ("Port_#0004.Hub_#0001"), which a reboot in the
  // same port keeps; empty where the system knows none (a device with no USB parent).
  HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
  if (set == INVALID_HANDLE_VALUE) return std::string();
  std::string place;
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  char text[256] = {};
  if (SetupDiOpenDeviceInterfaceA(set, path.c_str(), 0, &data) &&
      (SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, nullptr, &device) ||
       GetLastError() == ERROR_INSUFFICIENT_BUFFER) &&
      SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_LOCATION_INFORMATION, nullptr,
                                        reinterpret_cast<BYTE*>(text), sizeof text - 1, nullptr))
    place = text;
  SetupDiDestroyDeviceInfoList(set);
  return place;
}

int CInstrumentDriver::OpenDevice(const std::string& path, OpenMode mode, DeviceHandle* handle) {
  if (handle == nullptr) return Platform::kErrInvalidParameter;
  *handle = kInvalidHandle;
  // Only device-interface paths, as SetupAPI gives them: never a file or a named device.
  if (path.rfind("\\\\?\\", 0) != 0) return Platform::kErrNotFound;
  const bool transfer = mode == OpenMode::Transfer;
  HANDLE file = CreateFileA(path.c_str(), transfer ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                            0, nullptr, OPEN_EXISTING, transfer ? FILE_FLAG_OVERLAPPED : 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const int error = LastError();
    // Another handle holds it, whether the driver or the system's sharing check refuses.
    return error == ERROR_SHARING_VIOLATION ? Platform::kErrAccessDenied : error;
  }
  *handle = impl_->Add(std::make_shared<COpenDevice>(file, mode));
  // A driver refuses a second handle at its open; wine's CreateFileA does not wait for the
  // driver's answer to the open, so there the refusal shows at the handle's first request. Ask
  // one that every driver answers, so that a held device is told as held in both.
  char driverId[kDriverIdMaxSize];
  std::uint32_t bytes = 0;
  if (IoControl(*handle, IOCTL_GENUSB_GET_DRIVER_ID, nullptr, 0, driverId, sizeof driverId, &bytes) ==
      Platform::kErrAccessDenied) {
    CloseHandle(*handle);
    *handle = kInvalidHandle;
    return Platform::kErrAccessDenied;
  }
  return Platform::kErrSuccess;
}

int CInstrumentDriver::AssociateCompletionPort(DeviceHandle handle, Platform::CCompletionPort* port,
                                               std::uintptr_t key) {
  std::shared_ptr<COpenDevice> device = impl_->Find(handle);
  if (!device) return Platform::kErrInvalidHandle;
  std::lock_guard<std::mutex> guard(device->lock);
  if (port == nullptr || device->mode != OpenMode::Transfer || device->associated)
    return Platform::kErrInvalidParameter;
  if (CreateIoCompletionPort(device->file, Platform::CNativeAccess::Port(*port), key, 0) == nullptr)
    return LastError();
  device->associated = true;
  return Platform::kErrSuccess;
}

int CInstrumentDriver::IoControl(DeviceHandle handle, std::uint32_t code, const void* in,
                                 std::uint32_t inSize, void* out, std::uint32_t outSize,
                                 std::uint32_t* bytesReturned) {
  if (bytesReturned) *bytesReturned = 0;
  std::shared_ptr<COpenDevice> device = impl_->Find(handle);
  if (!device) return Platform::kErrInvalidHandle;

  std::uint8_t eventInput[8] = {};
  const void* input = in;
  DWORD inputSize = inSize;
  switch (code) {
    case IOCTL_GENUSB_REGISTER_EVENT:
    case IOCTL_GENUSB_UNREGISTER_EVENT: {
      if (device->mode != OpenMode::Transfer || in == nullptr || inSize != kEventHandleSize)
        return Platform::kErrInvalidParameter;
      std::uint64_t pointer = 0;
      std::memcpy(&pointer, in, sizeof pointer);
      auto* event = reinterpret_cast<Platform::CSyncEvent*>(static_cast<std::uintptr_t>(pointer));
      if (event == nullptr) return Platform::kErrInvalidParameter;
      {
        std::lock_guard<std::mutex> guard(device->lock);
        if (code == IOCTL_GENUSB_UNREGISTER_EVENT && event != device->registeredEvent)
          return Platform::kErrInvalidParameter;
      }
      // The kernel driver takes the system's handle: 8 bytes (zero-extended) on 64-bit
      // Windows, 4 on 32-bit Windows.
      const std::uint64_t system = reinterpret_cast<std::uintptr_t>(Platform::CNativeAccess::Event(*event));
      std::memcpy(eventInput, &system, sizeof system);
      input = eventInput;
      inputSize = OnSixtyFourBitWindows() ? 8 : 4;
      if (out != nullptr || outSize != 0) return Platform::kErrInvalidParameter;
      break;
    }
    case IOCTL_GENUSB_CONTROL_IN:
      if (in == nullptr || inSize != kSetupPacketSize || !(static_cast<const std::uint8_t*>(in)[0] & 0x80))
        return Platform::kErrInvalidParameter;
      break;
    case IOCTL_GENUSB_READ_EVENT_DATA:
    case IOCTL_GENUSB_GET_DRIVER_ID:
    case IOCTL_GENUSB_GET_MANUFACTURER_INDEX:
    case IOCTL_GENUSB_GET_PRODUCT_INDEX:
    case IOCTL_GENUSB_GET_SERIAL_INDEX:
    case IOCTL_GENUSB_GET_INTERFACE_INDEX:
    case IOCTL_GENUSB_GET_INTERFACE_NUMBER:
      if (inSize != 0) return Platform::kErrInvalidParameter;
      if (code == IOCTL_GENUSB_READ_EVENT_DATA && device->mode != OpenMode::Transfer)
        return Platform::kErrInvalidParameter;
      break;
    default:
      return Platform::kErrInvalidParameter;
  }
  if (outSize < MinimumOutput(code, in) || (outSize > 0 && out == nullptr))
    return Platform::kErrInsufficientBuffer;

  DWORD returned = 0;
  BOOL ok;
  if (device->mode == OpenMode::Transfer) {
    // A handle opened for overlapped I/O needs a record for every request. The low bit of its
    // event keeps the completion off the port, where the completion thread would take it for a
    // transfer it does not know.
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (done == nullptr) return LastError();
    OVERLAPPED record{};
    record.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<std::uintptr_t>(done) | 1);
    ok = DeviceIoControl(device->file, code, const_cast<void*>(input), inputSize, out, outSize,
                         &returned, &record);
    if (!ok && GetLastError() == ERROR_IO_PENDING)
      ok = ::GetOverlappedResult(device->file, &record, &returned, TRUE);
    const int error = ok ? Platform::kErrSuccess : LastError();
    ::CloseHandle(done);
    if (!ok) return error;
  } else {
    ok = DeviceIoControl(device->file, code, const_cast<void*>(input), inputSize, out, outSize,
                         &returned, nullptr);
    if (!ok) return LastError();
  }
  if (code == IOCTL_GENUSB_REGISTER_EVENT || code == IOCTL_GENUSB_UNREGISTER_EVENT) {
    std::lock_guard<std::mutex> guard(device->lock);
    std::uint64_t pointer = 0;
    std::memcpy(&pointer, in, sizeof pointer);
    device->registeredEvent = code == IOCTL_GENUSB_REGISTER_EVENT
                                  ? reinterpret_cast<Platform::CSyncEvent*>(static_cast<std::uintptr_t>(pointer))
                                  : nullptr;
  }
  if (bytesReturned) *bytesReturned = returned;
  return Platform::kErrSuccess;
}

namespace {

// Starts one overlapped bulk transfer; kErrIoPending once the system has it (its result then
// comes through the record and the port, also when it completed at once).
template <typename Start>
int StartTransfer(const std::shared_ptr<COpenDevice>& device, std::uint32_t length,
                  Platform::COverlapped* overlapped, bool haveBuffer, Start start) {
  if (device->mode != OpenMode::Transfer || overlapped == nullptr || !haveBuffer || length == 0 ||
      length > kMaxFrameSize)
    return Platform::kErrInvalidParameter;
  if (overlapped->Begin() != Platform::kErrSuccess) return Platform::kErrInvalidParameter;
  {
    std::lock_guard<std::mutex> guard(device->lock);
    if (std::find(device->records.begin(), device->records.end(), overlapped) == device->records.end())
      device->records.push_back(overlapped);
  }
  if (start(Platform::CNativeAccess::Record(*overlapped)) || GetLastError() == ERROR_IO_PENDING)
    return Platform::kErrIoPending;
  // Refused at once: nothing reaches the port, so the record is given back here.
  const int error = LastError();
  overlapped->Complete(0, error);
  return error;
}

}  // namespace

int CInstrumentDriver::ReadAsync(DeviceHandle handle, void* buffer, std::uint32_t length,
                                 Platform::COverlapped* overlapped) {
  std::shared_ptr<COpenDevice> device = impl_->Find(handle);
  if (!device) return Platform::kErrInvalidHandle;
  return StartTransfer(device, length, overlapped, buffer != nullptr, [&](OVERLAPPED* record) {
    return ReadFile(device->file, buffer, length, nullptr, record);
  });
}

int CInstrumentDriver::WriteAsync(DeviceHandle handle, const void* data, std::uint32_t length,
                                  Platform::COverlapped* overlapped) {
  std::shared_ptr<COpenDevice> device = impl_->Find(handle);
  if (!device) return Platform::kErrInvalidHandle;
  return StartTransfer(device, length, overlapped, data != nullptr, [&](OVERLAPPED* record) {
    // The kernel driver takes the frame into its own buffer before the call returns (buffered
    // I/O), so the caller may reuse data at once, as the interface promises.
    return WriteFile(device->file, data, length, nullptr, record);
  });
}

int CInstrumentDriver::GetOverlappedResult(DeviceHandle handle, Platform::COverlapped* overlapped,
                                           std::uint32_t* bytes, bool wait) {
  if (overlapped == nullptr) return Platform::kErrInvalidParameter;
  if (wait && overlapped->IsPending() && !impl_->Find(handle)) return Platform::kErrInvalidHandle;
  return overlapped->GetResult(bytes, wait);
}

int CInstrumentDriver::CancelIo(DeviceHandle handle) {
  std::shared_ptr<COpenDevice> device = impl_->Find(handle);
  if (!device) return Platform::kErrInvalidHandle;
  // Every transfer of the handle, whichever thread started it (CancelIo would take only the
  // calling thread's).
  CancelIoEx(device->file, nullptr);
  return Platform::kErrSuccess;
}

int CInstrumentDriver::CloseHandle(DeviceHandle handle) {
  std::shared_ptr<COpenDevice> device = impl_->Remove(handle);
  if (!device) return Platform::kErrInvalidHandle;
  CancelIoEx(device->file, nullptr);
  std::vector<Platform::COverlapped*> records;
  {
    std::lock_guard<std::mutex> guard(device->lock);
    records = device->records;
  }
  const auto deadline = std::chrono::steady_clock::now() + kCloseWait;
  for (Platform::COverlapped* record : records)
    while (record->IsPending() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The system handle closes with the last user of it (usually here); the kernel driver
  // withdraws a registered event when its handle closes.
  return Platform::kErrSuccess;
}

void CInstrumentDriver::SetDeviceChangeCallback(DeviceChangeCallback callback) {
  impl_->SetCallback(std::move(callback));
}

const char* CInstrumentDriver::DriverId() { return "VKUSB Windows backend 1.0 (kernel driver)"; }

}  // namespace Driver
