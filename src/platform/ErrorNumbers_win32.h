#pragma once
// The named error codes on Windows (included by Error.h): the system's own numbers, written
// out so that callers need not include the system's headers. Meanings as in
// ErrorNumbers_posix.h.

namespace Platform {

enum : int {
  kErrSuccess = 0,                // ERROR_SUCCESS
  kErrAccessDenied = 5,           // ERROR_ACCESS_DENIED: another handle holds the device
  kErrIoPending = 997,            // ERROR_IO_PENDING
  kErrIoIncomplete = 996,         // ERROR_IO_INCOMPLETE
  kErrInsufficientBuffer = 122,   // ERROR_INSUFFICIENT_BUFFER
  kErrNotFound = 2,               // ERROR_FILE_NOT_FOUND: what opening a path that is gone gives
  kErrDeviceGone = 1167,          // ERROR_DEVICE_NOT_CONNECTED
  kErrOperationAborted = 995,     // ERROR_OPERATION_ABORTED
  kErrInvalidHandle = 6,          // ERROR_INVALID_HANDLE
  kErrInvalidParameter = 87,      // ERROR_INVALID_PARAMETER
  kErrTimeout = 258,              // WAIT_TIMEOUT, as a wait that ran out reports it
  kErrAbandonedWait = 735,        // ERROR_ABANDONED_WAIT_0: the port waited on was closed
  kErrNotSupported = 50,          // ERROR_NOT_SUPPORTED
  kErrGeneralFailure = 31,        // ERROR_GEN_FAILURE
  // Linux only (a kernel driver holds the interface); never reported here.
  kErrKernelDriverActive = 170,   // ERROR_BUSY
};

}  // namespace Platform
