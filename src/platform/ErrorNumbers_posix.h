#pragma once
// The named error codes on Linux (included by Error.h): values of our own, above every errno
// value, so that an errno passed through never takes a name's meaning.

namespace Platform {

constexpr int kErrorBase = 0x20000000;

enum : int {
  kErrSuccess = 0,
  // The device (interface) is held by another handle, in this or another process.
  kErrAccessDenied = kErrorBase + 1,
  // An overlapped transfer was started; its result arrives later.
  kErrIoPending,
  // The result query found the overlapped transfer still running.
  kErrIoIncomplete,
  // The output buffer is too small for what the request returns.
  kErrInsufficientBuffer,
  // No such device, interface or path (also: not present any more at open time).
  kErrNotFound,
  // The device left the bus while the request or transfer ran.
  kErrDeviceGone,
  // The transfer was cancelled (cancel request or handle closed).
  kErrOperationAborted,
  // The handle is not (or no longer) open.
  kErrInvalidHandle,
  // An argument is out of range, or an I/O control code is unknown.
  kErrInvalidParameter,
  // A bounded wait ran out.
  kErrTimeout,
  // A wait ended because the object waited on was closed.
  kErrAbandonedWait,
  // The request is known but the device cannot serve it (no such endpoint, stalled request).
  kErrNotSupported,
  // The device or the driver failed in a way no other code describes.
  kErrGeneralFailure,
  // A kernel driver has the interface and could not be detached from it.
  kErrKernelDriverActive,
  kErrLast = kErrKernelDriverActive,
};

}  // namespace Platform
