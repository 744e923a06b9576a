#pragma once
// The instrument driver: device interfaces of the instrument maker's USB devices, opened by
// path, served with I/O control requests and overlapped bulk transfers. It runs in user space
// over libusb-1.0 (InstrumentDriver_libusb.cpp) and stands in for the maker's kernel driver.
//
// Threads. The driver owns two threads. Its event thread runs libusb's event handling: every
// bulk, interrupt and control transfer ends there, so it completes overlapped records, posts
// completion packets, signals registered events and calls the device-change callback.
// Nothing else ever handles libusb events (control requests are submitted and waited for),
// and nothing there waits on a device: a transfer that ended in a stall has its endpoint's
// halt cleared on the second thread ("usb-clear-halt"), which then completes it.
// The callers' threads (the GUI thread, the USB manager's completion and listener threads,
// tests) may call every operation below, never the event thread itself (the device-change
// callback); operations on one handle may run on several threads at once.
//
// Paths. A path names one interface of one attached device:
//   usb:<bus>:<port chain>:<device address>:<interface number>:<class>
//   e.g. "usb:001:1.4:007:00:generic"   (bus and address 3 digits, interface 2 digits)
// It changes whenever the device re-enumerates (a reboot gives it a new address), so a device
// that leaves and comes back is always a removed path and a new one. Paths compare whole.
//
// Handles. A handle names one open interface; kInvalidHandle is never a valid handle and
// handle values are not reused within the driver's lifetime, so a stale handle fails with
// kErrInvalidHandle instead of reaching another device.
//
// Errors are the numbers of platform/Error.h.
//
// On Windows (InstrumentDriver_win32.cpp) the same operations go to the maker's kernel driver
// through the system: SetupAPI lists the interfaces (paths are the system's device-interface
// paths, "\\?\..."), CreateFileA opens them, DeviceIoControl serves the requests and the
// system completes transfers on the associated port. The driver owns no thread there, and the
// device-change callback is never called: the system sends WM_DEVICECHANGE to the hidden
// message window itself (platform/MessageWindow.h). What differs is said at each operation.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/InterfaceClass.h"

namespace Platform {
class CCompletionPort;
class COverlapped;
}  // namespace Platform

namespace Driver {

using DeviceHandle = std::int64_t;
constexpr DeviceHandle kInvalidHandle = -1;

enum class OpenMode {
  // Bulk transfers and interrupt records (overlapped); the handle may join a completion port.
  Transfer,
  // I/O control requests only; meant to be closed again at once.
  Identify,
};

enum class DeviceChange { Arrived, Left };

// Called on the driver's event thread for every device of the vendor id that arrives or leaves
// (libusb hotplug; where libusb has no hotplug support, a 500 ms poll of the device list). It
// must not block and must not call back into the driver from that thread: post and return.
using DeviceChangeCallback = std::function<void(DeviceChange)>;

class CInstrumentDriver {
 public:
  // Starts libusb and the event thread. Devices of the vendor id set at build time
  // (INSTRUMENT_VENDOR_ID) are served. Throws std::runtime_error when libusb cannot start.
  // Blocks briefly; any thread.
  CInstrumentDriver();
  // Closes every handle still open (their pending transfers complete with
  // kErrOperationAborted first, see CloseHandle), stops the event thread and libusb. The
  // completion ports that handles were associated with must still exist. Blocks until the
  // event thread has ended; must not run on the event thread (i.e. not from a callback).
  ~CInstrumentDriver();
  CInstrumentDriver(const CInstrumentDriver&) = delete;
  CInstrumentDriver& operator=(const CInstrumentDriver&) = delete;

  // Paths of the present interfaces of one class, in a stable order (bus, port chain,
  // interface number). Returns kErrSuccess (the list may be empty), kErrInvalidParameter for
  // an unknown class, or the system's error when the device list cannot be read.
  // Non-blocking (reads cached descriptors); any thread.
  // Windows: the order SetupAPI gives; a member whose path cannot be read is left out and
  // its error returned after the others are listed; blocks briefly (SetupAPI).
  int ListInterfaces(const Guid& interfaceClass, std::vector<std::string>* paths);

  // Where the device a path names sits on the USB: its bus and port chain, as the system names
  // a device by its position ("1-1.4": bus 1, port 4 of the hub at port 1). Unlike the path it
  // stays the same when the device re-enumerates in the same port (a reboot), so it tells
  // apart two devices that nothing else does, and finds a rebooting one again. Empty for a
  // malformed path. Pure: non-blocking, any thread.
  static std::string PortChainOf(const std::string& path);

  // Opens the interface a path names, exclusively: a second open of the same interface, in
  // this or another process, fails with kErrAccessDenied until the first handle is closed.
  // A kernel driver bound to the interface is detached for as long as the handle is open.
  // Returns kErrSuccess with *handle set, or kErrNotFound (no such present interface, malformed
  // path), kErrAccessDenied (held), EACCES (no permission on the device node: see the udev
  // rule), kErrKernelDriverActive (a kernel driver holds the interface and cannot be
  // detached), kErrDeviceGone, or another errno value. The caller owns the handle and closes it
  // with CloseHandle. Blocks briefly (opens the device node); any thread.
  // Windows: only "\\?\" paths are opened; kErrAccessDenied also for the system's sharing
  // violation; other failures are the system's numbers.
  int OpenDevice(const std::string& path, OpenMode mode, DeviceHandle* handle);

  // Associates a Transfer handle with a completion port: from now on every bulk transfer that
  // ends on the handle posts {bytes, key, overlapped record, error} to the port, after the
  // record is complete. One port per handle, for the handle's lifetime; the port is borrowed
  // and must outlive the handle. Returns kErrSuccess, kErrInvalidHandle, or kErrInvalidParameter
  // (an Identify handle, a null port, or already associated). Non-blocking; any thread.
  int AssociateCompletionPort(DeviceHandle handle, Platform::CCompletionPort* port,
                              std::uintptr_t key);

  // Serves one request of the table in IoControl.h. Returns kErrSuccess with *bytesReturned
  // (when non-null) set to the bytes written to out, or:
  //   kErrInvalidHandle; kErrInvalidParameter (unknown code, wrong input size, a CONTROL_IN
  //   setup packet that is not device-to-host, event requests on an Identify handle,
  //   UNREGISTER_EVENT of an event that is not the registered one);
  //   kErrInsufficientBuffer (out smaller than the answer can be: 1, 2 or 16 bytes, the
  //   identification text, wLength for CONTROL_IN); kErrDeviceGone; kErrTimeout (control
  //   transfer unanswered for 1000 ms); kErrNotSupported (the device stalled the control
  //   request); another errno value.
  // CONTROL_IN returns at most wLength bytes, the data stage as received.
  // READ_EVENT_DATA returns 0 bytes when no interrupt record waits, else one record: 16
  // bytes, of which the first are the record's bytes as received (a shorter one is padded
  // with zeros) and *bytesReturned is the count received. REGISTER_EVENT: the event is set
  // (borrowed; must outlive its registration) whenever a record arrives, and at once when
  // records are already waiting; one event per handle, a new registration replaces it.
  // Blocks for CONTROL_IN (at most about 1000 ms); the others are non-blocking. Any thread.
  int IoControl(DeviceHandle handle, std::uint32_t code, const void* in, std::uint32_t inSize,
                void* out, std::uint32_t outSize, std::uint32_t* bytesReturned);

  // Starts one bulk IN transfer of up to length bytes (at most kMaxFrameSize) into buffer;
  // it ends with exactly one whole frame. Returns kErrIoPending when started: the result then
  // comes through the record (GetOverlappedResult) and, when associated, the completion port:
  // kErrSuccess with the byte count, kErrOperationAborted (CancelIo, CloseHandle),
  // kErrDeviceGone (unplugged), or an errno value (EPIPE: the pipe stalled; EOVERFLOW: the
  // device sent more than length). Fails at once, starting nothing, with kErrInvalidHandle,
  // kErrInvalidParameter (Identify handle, null buffer or record, length 0 or above
  // kMaxFrameSize, a record with a transfer still pending), kErrNotSupported (the interface
  // has no such pipe) or kErrDeviceGone. buffer and
  // record are borrowed until the transfer has completed. Non-blocking; any thread.
  int ReadAsync(DeviceHandle handle, void* buffer, std::uint32_t length,
                Platform::COverlapped* overlapped);

  // Starts one bulk OUT transfer of one whole frame (1..kMaxFrameSize bytes). A frame that
  // ends on a packet boundary and is shorter than the device's message size is followed by
  // a zero-length packet, which ends the device's receive (see README.md). The driver
  // copies the data before returning, so data may be reused at once; the record is borrowed
  // until the transfer has completed. Results and failures as for ReadAsync (no EOVERFLOW).
  // A stalled pipe (EPIPE, also for ReadAsync) has been cleared when the result arrives.
  // Non-blocking; any thread.
  int WriteAsync(DeviceHandle handle, const void* data, std::uint32_t length,
                 Platform::COverlapped* overlapped);

  // The result of a transfer started with the record: kErrIoIncomplete while it runs and wait
  // is false; with wait true blocks until it ends (no time limit). Otherwise the transfer's
  // result with *bytes (when non-null) set. A finished record answers also after its handle
  // was closed; waiting for a running one on an unknown handle gives kErrInvalidHandle.
  // Blocks only with wait; any thread.
  int GetOverlappedResult(DeviceHandle handle, Platform::COverlapped* overlapped,
                          std::uint32_t* bytes, bool wait);

  // Cancels every bulk transfer pending on the handle; each completes (record and port) with
  // kErrOperationAborted unless it finished first. Returns kErrSuccess or kErrInvalidHandle.
  // (Windows: CancelIoEx, so also transfers other threads started.)
  // Non-blocking (the completions follow on the event thread); any thread.
  int CancelIo(DeviceHandle handle);

  // Cancels the handle's pending transfers, waits until they have completed (records
  // complete, packets posted; bounded: a transfer the system does not return within
  // 2000 ms is abandoned with kErrOperationAborted), withdraws the registered event, releases
  // the interface and closes the handle. Returns kErrSuccess or kErrInvalidHandle.
  // After such a time-out the interface stays claimed, but not for long: the next
  // ListInterfaces or OpenDevice releases it once its transfers have come back, once its
  // device has left, or when that same interface is opened again (then at once).
  // Blocks briefly; any thread except the event thread.
  int CloseHandle(DeviceHandle handle);

  // Sets (or, with an empty function, removes) the device-change callback; replaces any
  // earlier one. When this returns, the previous callback is no longer running and will not
  // be called again. Blocks briefly; any thread except the event thread.
  void SetDeviceChangeCallback(DeviceChangeCallback callback);

  // The identification text IOCTL_GENUSB_GET_DRIVER_ID returns (on Windows the kernel
  // driver answers that request itself; this then names the backend).
  static const char* DriverId();

 private:
  class CImpl;
  std::unique_ptr<CImpl> impl_;
};

}  // namespace Driver
