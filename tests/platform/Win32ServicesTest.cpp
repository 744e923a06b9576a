// What the platform services are on Windows beyond their shared contract: the system's own
// port, records, events, window, resources and texts, as the driver backend and the window
// program meet them. Run under wine.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/CompletionPort.h"
#include "platform/Error.h"
#include "platform/ExecutionState.h"
#include "platform/MessageWindow.h"
#include "platform/Native_win32.h"
#include "platform/Overlapped.h"
#include "platform/Resources.h"
#include "platform/SyncEvent.h"
#include "platform/ThreadName.h"

using namespace Platform;

namespace {

// Both ends of a named pipe opened for overlapped I/O: the read end stands in for a device
// handle, which the system completes transfers of on the port it is associated with.
class CPipe {
 public:
  CPipe() {
    // The process id keeps parallel runs apart and the counter keeps apart the pipes of one run,
    // since the pipe is created for a single instance.
    const std::string name = "\\\\.\\pipe\\hx-platform-test-" + std::to_string(GetCurrentProcessId()) +
                             "-" + std::to_string(counter_++);
    reader_ = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                               PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 0, 65536, 0,
                               nullptr);
    // Opening the client end connects the pipe, so no separate connect call is needed. This end is
    // opened without the overlapped flag, so writes on it are synchronous. If creating the reader
    // failed, this open fails too and IsOpen reports it.
    writer_ = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  ~CPipe() {
    if (writer_ != INVALID_HANDLE_VALUE) CloseHandle(writer_);
    if (reader_ != INVALID_HANDLE_VALUE) CloseHandle(reader_);
  }
  // A copy would close the same two handles a second time.
  CPipe(const CPipe&) = delete;
  CPipe& operator=(const CPipe&) = delete;

  bool IsOpen() const { return reader_ != INVALID_HANDLE_VALUE && writer_ != INVALID_HANDLE_VALUE; }
  HANDLE Reader() const { return reader_; }
  // A short write counts as a failure, because the reader expects the whole message in one
  // transfer.
  bool Write(const std::string& bytes) {
    DWORD written = 0;
    return WriteFile(writer_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
  }

 private:
  static inline int counter_ = 0;
  HANDLE reader_ = INVALID_HANDLE_VALUE;
  HANDLE writer_ = INVALID_HANDLE_VALUE;
};

// Starts an overlapped read as the driver does: the record marked, then the system's call.
int StartRead(HANDLE handle, char* buffer, DWORD size, COverlapped& record) {
  // Marked before the call, because the read may complete on another thread before ReadFile
  // returns.
  EXPECT_EQ(record.Begin(), kErrSuccess);
  if (ReadFile(handle, buffer, size, nullptr, CNativeAccess::Record(record))) return kErrSuccess;
  // For an overlapped read the usual result is kErrIoPending, which means started and not failed.
  // The error is read at once, before another system call can replace it.
  return static_cast<int>(GetLastError());
}

// Serves the thread's messages until done() holds or five seconds pass.
template <typename Done>
bool PumpUntil(Done done) {
  const DWORD deadline = GetTickCount() + 5000;
  while (!done()) {
    // The signed difference keeps working when the tick counter wraps. From 0xFFFFFF00 the
    // deadline becomes 0x1288, and subtracting the start gives 0x1388, which is 5000, where a
    // plain comparison would time out at once.
    if (static_cast<LONG>(deadline - GetTickCount()) <= 0) return false;
    // Waits for messages only, at most 50 ms at a time, so that done() and the deadline are looked
    // at again even when nothing arrives.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  return true;
}

struct Received {
  unsigned message;
  std::uintptr_t wParam;
  std::intptr_t lParam;
  DWORD thread;
};

// The list has no lock. That holds as long as messages are served on the thread that also reads
// it, so the thread id is recorded with each message for the tests to check.
class CRecordingHandler : public IMessageHandler {
 public:
  long OnMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override {
    // A test's own device-change message uses wParam 0 and so gets past this filter; broadcasts
    // that arrive by chance would otherwise upset the counts.
    if (message == WM_DEVICECHANGE && wParam != 0) return 1;  // the system's own broadcasts
    received.push_back({message, wParam, lParam, GetCurrentThreadId()});
    return 1;
  }
  std::vector<Received> received;
};

}  // namespace

TEST(Win32CompletionPort, DeviceTransfersCompleteOnThePortAcrossThreads) {
  CPipe pipe;
  ASSERT_TRUE(pipe.IsOpen());
  CCompletionPort port;
  // Associating a handle with an existing port returns that same port. The key 7 given here comes
  // back in each packet for this handle.
  ASSERT_EQ(CreateIoCompletionPort(pipe.Reader(), CNativeAccess::Port(port), 7, 0), CNativeAccess::Port(port));
  COverlapped record;
  char buffer[64] = {};
  ASSERT_EQ(StartRead(pipe.Reader(), buffer, sizeof buffer, record), kErrIoPending);
  EXPECT_TRUE(record.IsPending());
  std::uint32_t bytes = 0;
  EXPECT_EQ(record.GetResult(&bytes, false), kErrIoIncomplete);

  // The completion thread takes the packet that the writer's frame causes.
  CompletionPacket packet;
  std::atomic<int> got{-1};
  // The packet is filled on the completion thread and read here only after the join, so it needs
  // no lock of its own.
  std::thread completion([&] { got = port.Get(&packet, 5000); });
  std::thread writer([&] { EXPECT_TRUE(pipe.Write("frame")); });
  writer.join();
  completion.join();
  ASSERT_EQ(got.load(), kErrSuccess);
  EXPECT_EQ(packet.key, 7u);
  EXPECT_EQ(packet.overlapped, &record);
  EXPECT_EQ(packet.bytes, 5u);
  EXPECT_EQ(packet.error, kErrSuccess);
  // The record is no longer pending once its packet has been taken, so the waiting GetResult below
  // returns immediately with the 5 bytes of "frame".
  EXPECT_FALSE(record.IsPending());
  EXPECT_EQ(record.GetResult(&bytes, true), kErrSuccess);
  EXPECT_EQ(bytes, 5u);
  EXPECT_EQ(std::string(buffer, 5), "frame");
}

TEST(Win32CompletionPort, CancelledTransferDequeuesWithTheSystemsAbortError) {
  CPipe pipe;
  ASSERT_TRUE(pipe.IsOpen());
  CCompletionPort port;
  ASSERT_NE(CreateIoCompletionPort(pipe.Reader(), CNativeAccess::Port(port), 3, 0), nullptr);
  COverlapped record;
  char buffer[64];
  ASSERT_EQ(StartRead(pipe.Reader(), buffer, sizeof buffer, record), kErrIoPending);
  // CancelIo reaches only transfers started by the calling thread, which holds here because
  // StartRead ran on this one. The cancelled read still queues a packet, and it must be collected
  // before the record and the buffer go out of scope.
  ASSERT_TRUE(CancelIo(pipe.Reader()));
  CompletionPacket packet;
  ASSERT_EQ(port.Get(&packet, 5000), kErrSuccess);
  EXPECT_EQ(packet.overlapped, &record);
  EXPECT_EQ(packet.error, kErrOperationAborted);
  std::uint32_t bytes = 99;
  // The count starts at 99 so that the 0 of the aborted read is seen to have been written.
  EXPECT_EQ(record.GetResult(&bytes, true), kErrOperationAborted);
  EXPECT_EQ(bytes, 0u);
  // The record is free again for the next transfer.
  EXPECT_EQ(record.Reset(), kErrSuccess);
  EXPECT_EQ(record.GetResult(&bytes, false), kErrSuccess);
}

TEST(Win32CompletionPort, CloseWithPacketsQueuedFreesThemAndReleasesEveryWaiter) {
  auto port = std::make_unique<CCompletionPort>();
  ASSERT_EQ(port->Post({1, 1, nullptr, kErrDeviceGone}), kErrSuccess);
  std::vector<std::thread> waiters;
  std::atomic<int> abandoned{0};
  // Closed before the waiters start, with one packet still queued. Each Get must report the closed
  // port and not hand out that packet, so all three waiters count.
  port->Close();
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      CompletionPacket packet;
      if (port->Get(&packet, 5000) == kErrAbandonedWait) ++abandoned;
    });
  }
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(abandoned.load(), 3);
  // Destroyed only after the joins, because the waiters use the port through a reference.
  port.reset();  // the packet still queued goes with the port (the leak checkers would tell)
}

TEST(Win32SyncEvent, TheSystemsEventIsTheOneWaitedFor) {
  // The driver hands this handle to the kernel driver, which sets it from outside the process's
  // code: a set through the system must wake WaitForAny.
  CSyncEvent stop(true, false), record(false, false);
  CSyncEvent* events[] = {&stop, &record};
  std::thread setter([&] { SetEvent(CNativeAccess::Event(record)); });
  EXPECT_EQ(WaitForAny(events, 2, 5000), 1);
  setter.join();
  // The successful wait reset the system's event as well, so a set from outside is consumed just
  // like one made through Set.
  EXPECT_EQ(WaitForAny(events, 2, 0), kWaitTimeout);
}

TEST(Win32MessageWindow, IsAHiddenTopLevelWindowOfItsClass) {
  CRecordingHandler handler;
  CMessageWindow window("USBEventWindow", &handler);
  // The title searched for is the four-letter text "NULL", not a null pointer, which would match
  // any title. FindWindow looks at top-level windows only, so finding it already rules out a child
  // window.
  HWND found = FindWindowA("USBEventWindow", "NULL");
  ASSERT_NE(found, nullptr);
  EXPECT_FALSE(IsWindowVisible(found));
  EXPECT_EQ(GetParent(found), nullptr);
  EXPECT_EQ(GetWindowThreadProcessId(found, nullptr), GetCurrentThreadId());
}

TEST(Win32MessageWindow, MessagesPostedFromAnotherThreadAreServedInOrderOnTheCreatingThread) {
  CRecordingHandler handler;
  CMessageWindow window("USBEventWindow", &handler);
  std::thread poster([&] {
    EXPECT_EQ(window.PostMessage(WM_USER + 1, 4, 0), kErrSuccess);
    EXPECT_EQ(window.PostMessage(WM_DEVICECHANGE, 0, 0), kErrSuccess);
    EXPECT_EQ(window.PostMessage(WM_POWERBROADCAST, PBT_APMSUSPEND, -1), kErrSuccess);
  });
  // Joined before pumping, so all three messages are queued and their order is fixed before the
  // first is served.
  poster.join();
  ASSERT_TRUE(PumpUntil([&] { return handler.received.size() >= 3; }));
  // The pump stops at three or more, and this line then catches a message delivered twice.
  ASSERT_EQ(handler.received.size(), 3u);
  const unsigned expected[] = {WM_USER + 1, WM_DEVICECHANGE, WM_POWERBROADCAST};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(handler.received[i].message, expected[i]) << i;
    EXPECT_EQ(handler.received[i].thread, GetCurrentThreadId()) << i;
  }
  EXPECT_EQ(handler.received[0].wParam, 4u);
  EXPECT_EQ(handler.received[2].wParam, PBT_APMSUSPEND);
  EXPECT_EQ(handler.received[2].lParam, -1);
}

TEST(Win32MessageWindow, MessagesLeftQueuedGoWithTheWindow) {
  CRecordingHandler handler;
  {
    CMessageWindow window("USBEventWindow", &handler);
    ASSERT_EQ(window.PostMessage(WM_USER + 1, 0, 0), kErrSuccess);
  }
  CRecordingHandler other;
  CMessageWindow next("USBEventWindow", &other);
  ASSERT_EQ(next.PostMessage(WM_USER + 2, 0, 0), kErrSuccess);
  // Waiting for the second window's message shows that the queue has really been served, so the
  // first handler's empty list means something.
  ASSERT_TRUE(PumpUntil([&] { return !other.received.empty(); }));
  EXPECT_TRUE(handler.received.empty());
}

TEST(Win32Resources, TheProgramsOwnResourcesAreFoundLoadedAndSized) {
  const char expected[] = "BIN 101 of the platform tests\n";
  // The number 101 and the text "#101" must name the same resource.
  for (ResourceHandle found : {FindResource(101, "BIN"), FindResource("#101", "BIN")}) {
    ASSERT_NE(found, nullptr);
    // The array holds 31 bytes with its terminator, the resource only the 30 of the text.
    ASSERT_EQ(SizeofResource(found), sizeof expected - 1);
    const void* bytes = LockResource(LoadResource(found));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof expected - 1), 0);
  }
  EXPECT_EQ(FindResource(102, "BIN"), nullptr);
  EXPECT_EQ(FindResource(101, "XRC"), nullptr);
  // A registration of the same type and name comes first.
  static const unsigned char replaced[] = {1, 2, 3};
  {
    CResourceRegistration registration("BIN", "#101", replaced, sizeof replaced);
    // Compares addresses: the registered bytes themselves are returned. When the registration
    // leaves its scope, the program's own resource is found again.
    EXPECT_EQ(LockResource(LoadResource(FindResource(101, "BIN"))), replaced);
  }
  EXPECT_EQ(SizeofResource(FindResource(101, "BIN")), sizeof expected - 1);
}

TEST(Win32ErrorText, IsTheSystemsTextWithoutItsLineBreak) {
  struct Case {
    int error;
  } cases[] = {{kErrAccessDenied}, {kErrIoIncomplete}, {kErrOperationAborted}, {kErrDeviceGone}};
  for (const Case& c : cases) {
    char system[512] = {};
    ASSERT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(c.error), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                             system, sizeof system, nullptr),
              0u)
        << c.error;
    const std::string text = ErrorText(c.error);
    EXPECT_FALSE(text.empty()) << c.error;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << c.error;
    // Searching backwards from position 0 can match only at the start, so this asks whether our
    // text begins the system's. An empty text would pass too, hence the separate check above.
    EXPECT_EQ(std::string(system).rfind(text, 0), 0u) << c.error << ": " << text;
  }
  EXPECT_EQ(ErrorText(kErrSuccess), "Success");
  // 0x2000FFFF is 536936447; its bit 29 marks codes defined by applications, for which the system
  // has no text.
  EXPECT_EQ(ErrorText(0x2000FFFF), "Unknown error 536936447");
}

TEST(Win32ThreadName, NamesTheThreadForTheSystem) {
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  // Looked up at run time, because a system without this function could not start a program linked
  // against it.
  auto get = reinterpret_cast<GetDescription>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetThreadDescription")));
  if (get == nullptr) GTEST_SKIP() << "this system keeps no thread names";
  std::wstring name;
  std::thread named([&] {
    SetCurrentThreadName("usb-completion-and-more");
    PWSTR description = nullptr;
    // GetCurrentThread stands for whichever thread calls it, so the name has to be read on the
    // named thread. The returned text belongs to the caller and is released with LocalFree.
    if (SUCCEEDED(get(GetCurrentThread(), &description)) && description) {
      name = description;
      LocalFree(description);
    }
  });
  named.join();
  // The 23 characters given are cut to the first 15.
  EXPECT_EQ(name, L"usb-completion-");
}

TEST(Win32ExecutionState, AskingAndReleasingAreTheSystemsCalls) {
  EXPECT_TRUE(SetExecutionState(EXECUTION_CONTINUOUS | EXECUTION_SYSTEM_REQUIRED, "test", "test"));
  EXPECT_TRUE(IsSleepInhibited());
  // The continuous flag alone withdraws the earlier request. The result tells whether sleep is now
  // held off, so false is the expected answer here and matches IsSleepInhibited.
  EXPECT_FALSE(SetExecutionState(EXECUTION_CONTINUOUS, "test", "test"));
  EXPECT_FALSE(IsSleepInhibited());
}
