// Checks the stand-in driver end to end under wine, with the system's own calls only: SetupAPI
// lists its interface under the generic-driver class, CreateFileA opens it once (a second open
// is refused), and every request of the host reaches a control-side process that answers it
// (inverted call): I/O control requests, overlapped reads and writes through a completion port,
// the interrupt event, cancels, and the device leaving and coming back.
//   driver-relay-test.exe            the host side; starts the control side itself
//   driver-relay-test.exe --control  the control side: an echo instrument
// The driver must be installed first (hx-sim-driver-install.exe).
#include <windows.h>
#include <dbt.h>
#include <setupapi.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "InterfaceClassIds.h"
#include "SimDriverProtocol.h"

namespace {

const GUID kGenericClass = INSTRUMENT_CLASS_GUID_GENERIC_INIT;
constexpr DWORD kGetDriverId = 0x222080;
constexpr DWORD kRegisterEvent = 0x222000;
constexpr DWORD kReadEventData = 0x22200C;
const char kDriverId[] = "relay test instrument";

int failures = 0;

void Check(bool ok, const char* what, DWORD detail = 0) {
  std::printf("%s: %s", ok ? "ok" : "FAIL", what);
  if (!ok) std::printf(" (%lu)", static_cast<unsigned long>(detail));
  std::printf("\n");
  std::fflush(stdout);
  if (!ok) ++failures;
}

// ---- the control side --------------------------------------------------------------------

// Sends one control request on the overlapped control handle and waits for it.
bool Control(HANDLE control, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
             DWORD* returned) {
  OVERLAPPED record{};
  record.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD got = 0;
  BOOL ok = DeviceIoControl(control, code, const_cast<void*>(in), inSize, out, outSize, &got, &record);
  if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(control, &record, &got, TRUE);
  const DWORD error = GetLastError();
  CloseHandle(record.hEvent);
  if (returned) *returned = got;
  SetLastError(error);
  return ok != FALSE;
}

bool Answer(HANDLE control, unsigned id, LONG status, const void* data, DWORD length) {
  std::vector<unsigned char> buffer(sizeof(HXSIM_COMPLETION) + length);
  auto* completion = reinterpret_cast<HXSIM_COMPLETION*>(buffer.data());
  completion->id = id;
  completion->status = status;
  completion->length = length;
  if (length) std::memcpy(completion + 1, data, length);
  return Control(control, HXSIM_IOCTL_COMPLETE, buffer.data(), static_cast<DWORD>(buffer.size()),
                 nullptr, 0, nullptr);
}

// An echo instrument: each frame written comes back on the next read. Written commands:
// "SIGNAL" sets the host's event, "LEAVE" makes the device leave and come back 500 ms later.
int RunControl() {
  HANDLE control = CreateFileA(HXSIM_CONTROL_PATH, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (control == INVALID_HANDLE_VALUE) {
    std::printf("control: CreateFileA(%s) failed (%lu)\n", HXSIM_CONTROL_PATH, GetLastError());
    return 1;
  }
  // Wine's CreateFileA does not wait for the driver's answer: a second handle is refused at its
  // first request.
  HANDLE second = CreateFileA(HXSIM_CONTROL_PATH, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  DWORD generation = 0, got = 0;
  if (second != INVALID_HANDLE_VALUE) {
    const bool refused = !Control(second, HXSIM_IOCTL_ATTACH, nullptr, 0, &generation, sizeof generation, &got) &&
                         GetLastError() == ERROR_ACCESS_DENIED;
    CloseHandle(second);
    if (!refused) {
      std::printf("control: a second control handle was let in\n");
      return 1;
    }
  }
  if (!Control(control, HXSIM_IOCTL_ATTACH, nullptr, 0, &generation, sizeof generation, &got)) {
    std::printf("control: attach failed (%lu)\n", GetLastError());
    return 1;
  }
  std::vector<unsigned char> buffer(sizeof(HXSIM_MESSAGE) + HXSIM_MAX_DATA);
  std::vector<unsigned> reads;                       // pending read ids, oldest first
  std::vector<std::vector<unsigned char>> frames;    // frames waiting for a read
  unsigned cancels = 0;
  auto deliver = [&] {
    while (!reads.empty() && !frames.empty()) {
      if (Answer(control, reads.front(), 0, frames.front().data(), static_cast<DWORD>(frames.front().size())))
        frames.erase(frames.begin());
      reads.erase(reads.begin());  // answered, or gone meanwhile (the frame stays for the next)
    }
  };
  for (;;) {
    if (!Control(control, HXSIM_IOCTL_NEXT, nullptr, 0, buffer.data(), static_cast<DWORD>(buffer.size()), &got))
      return 0;
    const auto* message = reinterpret_cast<const HXSIM_MESSAGE*>(buffer.data());
    const auto* data = reinterpret_cast<const unsigned char*>(message + 1);
    switch (message->kind) {
      case HXSIM_OPEN:
        reads.clear();
        frames.clear();
        break;
      case HXSIM_CLOSE:
        reads.clear();
        break;
      case HXSIM_CANCEL: {
        ++cancels;
        for (auto it = reads.begin(); it != reads.end(); ++it)
          if (*it == message->id) {
            reads.erase(it);
            break;
          }
        break;
      }
      case HXSIM_IOCTL:
        if (message->code == kGetDriverId) {
          Answer(control, message->id, 0, kDriverId, sizeof kDriverId - 1);
        } else if (message->code == kReadEventData) {
          // The number of cancels seen so far, as a 16-byte record: the host checks it.
          unsigned char record[16] = {};
          std::memcpy(record, &cancels, sizeof cancels);
          Answer(control, message->id, 0, record, sizeof record);
        } else {
          Answer(control, message->id, 0, nullptr, 0);
        }
        break;
      case HXSIM_READ:
        reads.push_back(message->id);
        deliver();
        break;
      case HXSIM_WRITE: {
        const std::string text(reinterpret_cast<const char*>(data), message->length);
        Answer(control, message->id, 0, nullptr, 0);
        if (text == "SIGNAL") {
          Control(control, HXSIM_IOCTL_SIGNAL, nullptr, 0, nullptr, 0, nullptr);
        } else if (text == "LEAVE") {
          Control(control, HXSIM_IOCTL_DETACH, nullptr, 0, nullptr, 0, nullptr);
          reads.clear();
          frames.clear();
          Sleep(500);
          Control(control, HXSIM_IOCTL_ATTACH, nullptr, 0, &generation, sizeof generation, &got);
        } else {
          frames.emplace_back(data, data + message->length);
          deliver();
        }
        break;
      }
      default:
        break;
    }
  }
}

// ---- the host side -----------------------------------------------------------------------

std::vector<std::string> ListInterfaces() {
  std::vector<std::string> paths;
  HDEVINFO set = SetupDiGetClassDevsA(&kGenericClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return paths;
  for (DWORD i = 0;; ++i) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &kGenericClass, i, &data)) break;
    std::vector<DWORD> detail(512);
    auto* header = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(detail.data());
    header->cbSize = sizeof *header;
    if (SetupDiGetDeviceInterfaceDetailA(set, &data, header, static_cast<DWORD>(detail.size() * sizeof(DWORD)),
                                         nullptr, nullptr))
      paths.push_back(header->DevicePath);
  }
  SetupDiDestroyDeviceInfoList(set);
  return paths;
}

// Lists until `want` interfaces are there (at most 10 s), pumping the window's messages.
std::vector<std::string> WaitForInterfaces(size_t want) {
  std::vector<std::string> paths;
  for (int i = 0; i < 200; ++i) {
    paths = ListInterfaces();
    if (paths.size() == want) break;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    Sleep(50);
  }
  return paths;
}

HANDLE Open(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED, nullptr);
}

// A request on the overlapped handle whose completion stays off the port (the event's low bit),
// as the programs' backend sends them.
bool HostIoControl(HANDLE file, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                   DWORD* returned) {
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED record{};
  record.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(done) | 1);
  BOOL ok = DeviceIoControl(file, code, const_cast<void*>(in), inSize, out, outSize, returned, &record);
  if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(file, &record, returned, TRUE);
  const DWORD error = GetLastError();
  CloseHandle(done);
  SetLastError(error);
  return ok != FALSE;
}

// Opens a path that another handle holds: the error of CreateFileA, or (under wine, whose
// CreateFileA does not wait for the driver's answer to the open) that of the first request.
DWORD RefusedOpen(const std::string& path, bool transfer) {
  HANDLE file = CreateFileA(path.c_str(), transfer ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, 0, nullptr,
                            OPEN_EXISTING, transfer ? FILE_FLAG_OVERLAPPED : 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  char id[256];
  DWORD returned = 0;
  BOOL ok = transfer ? HostIoControl(file, kGetDriverId, nullptr, 0, id, sizeof id, &returned)
                     : DeviceIoControl(file, kGetDriverId, nullptr, 0, id, sizeof id, &returned, nullptr);
  const DWORD error = ok ? 0 : GetLastError();
  CloseHandle(file);
  std::printf("measured: a second CreateFileA succeeded; its first request: error %lu\n", error);
  return error;
}

// The next completion packet of the port: its record, bytes and error (0: success).
struct Packet {
  OVERLAPPED* record = nullptr;
  DWORD bytes = 0;
  DWORD error = 0;
};

Packet Take(HANDLE port, DWORD waitMs = 5000) {
  Packet packet;
  ULONG_PTR key = 0;
  if (!GetQueuedCompletionStatus(port, &packet.bytes, &key, &packet.record, waitMs))
    packet.error = packet.record ? GetLastError() : WAIT_TIMEOUT;
  return packet;
}

int deviceArrivals = 0, deviceRemovals = 0;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DEVICECHANGE) {
    if (wParam == DBT_DEVICEARRIVAL) ++deviceArrivals;
    if (wParam == DBT_DEVICEREMOVECOMPLETE) ++deviceRemovals;
    return TRUE;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

int RunHost(const char* self) {
  // The window that hears of arrivals and departures, as the programs' hidden window does.
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.lpszClassName = "hx-relay-test";
  RegisterClassA(&windowClass);
  HWND window = CreateWindowA("hx-relay-test", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  DEV_BROADCAST_DEVICEINTERFACE_A filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = kGenericClass;
  HDEVNOTIFY notify = window ? RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE) : nullptr;

  Check(ListInterfaces().empty(), "no interface before the control side attaches");
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  std::string command = std::string("\"") + self + "\" --control";
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child)) {
    Check(false, "control side started", GetLastError());
    return 1;
  }

  std::vector<std::string> paths = WaitForInterfaces(1);
  Check(paths.size() == 1, "SetupAPI lists one interface of the generic class", static_cast<DWORD>(paths.size()));
  if (paths.size() != 1) {
    TerminateProcess(child.hProcess, 1);
    return 1;
  }
  std::printf("path: %s\n", paths[0].c_str());
  Check(paths[0].rfind("\\\\?\\", 0) == 0, "the path is a device-interface path");

  HANDLE file = Open(paths[0]);
  Check(file != INVALID_HANDLE_VALUE, "first CreateFileA opens it", GetLastError());
  Check(RefusedOpen(paths[0], true) == ERROR_ACCESS_DENIED, "a second open gets ERROR_ACCESS_DENIED");
  Check(RefusedOpen(paths[0], false) == ERROR_ACCESS_DENIED, "a second read-only open gets it as well");

  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  Check(CreateIoCompletionPort(file, port, 7, 0) == port, "the handle joins a completion port", GetLastError());

  char id[256] = {};
  DWORD returned = 0;
  bool ok = HostIoControl(file, kGetDriverId, nullptr, 0, id, sizeof id, &returned);
  Check(ok && std::string(id, returned) == kDriverId,
        "an I/O control request is answered by the control side", ok ? returned : GetLastError());

  HANDLE interrupt = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ULONG64 handleBytes = reinterpret_cast<ULONG_PTR>(interrupt);
  ok = HostIoControl(file, kRegisterEvent, &handleBytes, sizeof handleBytes, nullptr, 0, &returned);
  Check(ok, "the interrupt event is registered", GetLastError());

  // A read waits at the control side until a write gives it a frame.
  char readBuffer[64] = {};
  OVERLAPPED readRecord{}, writeRecord{};
  BOOL started = ReadFile(file, readBuffer, sizeof readBuffer, nullptr, &readRecord);
  Check(!started && GetLastError() == ERROR_IO_PENDING, "an overlapped read is pending", GetLastError());
  Packet early = Take(port, 300);
  Check(early.record == nullptr, "nothing completes before the control side has data");
  started = WriteFile(file, "frame-1", 7, nullptr, &writeRecord);
  Check(started || GetLastError() == ERROR_IO_PENDING, "an overlapped write starts", GetLastError());
  bool sawRead = false, sawWrite = false;
  for (int i = 0; i < 2; ++i) {
    Packet packet = Take(port);
    if (packet.record == &writeRecord) sawWrite = packet.error == 0 && packet.bytes == 7;
    if (packet.record == &readRecord)
      sawRead = packet.error == 0 && packet.bytes == 7 && std::memcmp(readBuffer, "frame-1", 7) == 0;
  }
  Check(sawWrite, "the write completes on the port with its length");
  Check(sawRead, "the read completes on the port with the control side's data");

  // The control side sets the registered event.
  ResetEvent(interrupt);
  WriteFile(file, "SIGNAL", 6, nullptr, &writeRecord);
  Take(port);
  Check(WaitForSingleObject(interrupt, 5000) == WAIT_OBJECT_0, "the control side sets the host's event");

  // A cancelled read completes as aborted, and the control side hears of it.
  started = ReadFile(file, readBuffer, sizeof readBuffer, nullptr, &readRecord);
  Sleep(200);
  CancelIoEx(file, &readRecord);
  Packet cancelled = Take(port);
  Check(cancelled.record == &readRecord && cancelled.error == ERROR_OPERATION_ABORTED,
        "a cancelled read completes with ERROR_OPERATION_ABORTED", cancelled.error);
  unsigned char record[16] = {};
  ok = HostIoControl(file, kReadEventData, nullptr, 0, record, sizeof record, &returned);
  unsigned cancels = 0;
  std::memcpy(&cancels, record, sizeof cancels);
  Check(ok && returned == 16 && cancels == 1, "the control side was told of the cancel", cancels);

  // The device leaves: the pending read fails as a device that is gone; then it comes back.
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  const int arrivalsBefore = deviceArrivals, removalsBefore = deviceRemovals;
  started = ReadFile(file, readBuffer, sizeof readBuffer, nullptr, &readRecord);
  WriteFile(file, "LEAVE", 5, nullptr, &writeRecord);
  Packet left[2] = {Take(port), Take(port)};
  const Packet& leftRead = left[0].record == &readRecord ? left[0] : left[1];
  Check(leftRead.record == &readRecord && leftRead.error == ERROR_DEVICE_NOT_CONNECTED,
        "a pending read fails with ERROR_DEVICE_NOT_CONNECTED when the device leaves", leftRead.error);
  std::vector<std::string> gone = WaitForInterfaces(0);
  Check(gone.empty(), "the interface is no longer listed", static_cast<DWORD>(gone.size()));
  std::vector<std::string> back = WaitForInterfaces(1);
  // The programs take a device back by its new path, as after a real device's re-enumeration.
  Check(back.size() == 1 && back[0] != paths[0], "the device comes back under a new path");
  ok = HostIoControl(file, kGetDriverId, nullptr, 0, id, sizeof id, &returned);
  Check(!ok && GetLastError() == ERROR_DEVICE_NOT_CONNECTED, "the old handle fails as a device gone",
        GetLastError());
  for (int i = 0; i < 20; ++i) {
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    Sleep(50);
  }
  std::printf("measured: WM_DEVICECHANGE registration %s, arrivals %d, removals %d during leave and return\n",
              notify ? "made" : "refused", deviceArrivals - arrivalsBefore, deviceRemovals - removalsBefore);
  CloseHandle(file);
  if (back.size() == 1) {
    HANDLE again = Open(back[0]);
    Check(again != INVALID_HANDLE_VALUE, "the new path opens", GetLastError());
    ok = HostIoControl(again, kGetDriverId, nullptr, 0, id, sizeof id, &returned);
    Check(ok && returned == sizeof kDriverId - 1, "the new handle is answered", GetLastError());
    CloseHandle(again);
  }

  // The control side ends: its device leaves with it.
  TerminateProcess(child.hProcess, 0);
  WaitForSingleObject(child.hProcess, 5000);
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
  std::vector<std::string> after = WaitForInterfaces(0);
  Check(after.empty(), "the interface leaves with the control side", static_cast<DWORD>(after.size()));

  CloseHandle(interrupt);
  CloseHandle(port);
  if (notify) UnregisterDeviceNotification(notify);
  if (window) DestroyWindow(window);
  std::printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--control") == 0) return RunControl();
  return RunHost(argv[0]);
}
