#pragma once
// Maps libusb's error codes and transfer states onto the error numbers of platform/Error.h.
// Pure functions.

namespace Driver {

// A libusb_error value (negative) -> error number; 0 -> kErrSuccess.
int ErrorFromLibusb(int libusbError);
// A libusb_transfer_status -> error number (LIBUSB_TRANSFER_COMPLETED -> kErrSuccess).
int ErrorFromTransferStatus(int status);

}  // namespace Driver
