/*
 * Translates libusb results through two stateless switches, one for codes returned by calls and
 * one for the status of a finished transfer; unlisted values still come out as errors.
 */
#include "driver/LibusbError.h"

#include <libusb.h>

#include <cerrno>

#include "platform/Error.h"

namespace Driver {

int ErrorFromLibusb(int libusbError) {
  switch (libusbError) {
    case LIBUSB_SUCCESS:
      return Platform::kErrSuccess;
    case LIBUSB_ERROR_IO:
      return EIO;
    case LIBUSB_ERROR_INVALID_PARAM:
      return Platform::kErrInvalidParameter;
    case LIBUSB_ERROR_ACCESS:
      return EACCES;
    case LIBUSB_ERROR_NO_DEVICE:
      return Platform::kErrDeviceGone;
    case LIBUSB_ERROR_NOT_FOUND:
      return Platform::kErrNotFound;
    // Same result as CInterfaceLock::Acquire gives for a held lock, while missing permission stays
    // EACCES.
    case LIBUSB_ERROR_BUSY:
      return Platform::kErrAccessDenied;
    case LIBUSB_ERROR_TIMEOUT:
      return Platform::kErrTimeout;
    case LIBUSB_ERROR_OVERFLOW:
      return EOVERFLOW;
    case LIBUSB_ERROR_PIPE:
      return EPIPE;
    case LIBUSB_ERROR_INTERRUPTED:
      return EINTR;
    case LIBUSB_ERROR_NO_MEM:
      return ENOMEM;
    case LIBUSB_ERROR_NOT_SUPPORTED:
      return Platform::kErrNotSupported;
    default:
      return Platform::kErrGeneralFailure;
  }
}

int ErrorFromTransferStatus(int status) {
  switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
      return Platform::kErrSuccess;
    // COpenInterface::OnRequestDone tests for this value to keep cancelled transfers out of the
    // recording.
    case LIBUSB_TRANSFER_CANCELLED:
      return Platform::kErrOperationAborted;
    case LIBUSB_TRANSFER_NO_DEVICE:
      return Platform::kErrDeviceGone;
    case LIBUSB_TRANSFER_TIMED_OUT:
      return Platform::kErrTimeout;
    // COpenInterface::ControlIn replaces this with kErrNotSupported for control requests.
    case LIBUSB_TRANSFER_STALL:
      return EPIPE;
    case LIBUSB_TRANSFER_OVERFLOW:
      return EOVERFLOW;
    // LIBUSB_TRANSFER_ERROR lands here too.
    default:
      return EIO;
  }
}

}  // namespace Driver
