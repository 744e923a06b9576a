/*
 * Looks a number up in stages: success first, then the fixed texts for the named codes, then the C
 * library's text for errno values. A number that no stage can name ends up in the numbered
 * fallback text.
 */
#include "platform/Error.h"

#include <cstring>

namespace Platform {
namespace {

// Null sends ErrorText on to its next stage. Named codes lie above kErrorBase, where strerror_r is
// not asked, so a new one without a case here reads as "Unknown error".
const char* OwnText(int error) {
  switch (error) {
    case kErrAccessDenied:
      return "The device is in use by another program";
    case kErrIoPending:
      return "Overlapped I/O operation is in progress";
    case kErrIoIncomplete:
      return "Overlapped I/O operation has not completed yet";
    case kErrInsufficientBuffer:
      return "The data area passed to a request is too small";
    case kErrNotFound:
      return "The device or interface was not found";
    case kErrDeviceGone:
      return "The device is no longer attached";
    case kErrOperationAborted:
      return "The I/O operation has been aborted";
    case kErrInvalidHandle:
      return "The handle is invalid";
    case kErrInvalidParameter:
      return "The parameter is incorrect";
    case kErrTimeout:
      return "The operation timed out";
    case kErrAbandonedWait:
      return "The object waited on was closed";
    case kErrNotSupported:
      return "The device does not support the request";
    case kErrGeneralFailure:
      return "The device does not work properly";
    case kErrKernelDriverActive:
      return "A driver of the system holds the device and cannot be detached";
    default:
      return nullptr;
  }
}

// strerror_r comes in two flavours; overloads pick whichever this C library has.
[[maybe_unused]] const char* Pick(int result, const char* buffer) {
  return result == 0 ? buffer : nullptr;
}
// This flavour may return a string of its own and leave the buffer untouched, so the returned
// pointer counts, not the buffer.
[[maybe_unused]] const char* Pick(const char* result, const char*) { return result; }

}  // namespace

std::string ErrorText(int error) {
  if (error == kErrSuccess) return "Success";
  if (const char* own = OwnText(error)) return own;
  // Negative numbers skip the C library too: -5 gives "Unknown error -5".
  if (error > 0 && error < kErrorBase) {
    char buffer[256] = {};
    if (const char* text = Pick(strerror_r(error, buffer, sizeof buffer), buffer)) {
      if (*text) return text;
    }
  }
  return "Unknown error " + std::to_string(error);
}

}  // namespace Platform
