#pragma once
#include <string>

namespace Fenwix::USB {

// Result of a transport operation: one of the codes below and the system's error number
// (0 where none applies). Plain value; any thread.
struct USBResult
{
    int code = 0;
    int systemError = 0;
};

// Result codes of the transport; see GetErrorText for their texts.
enum USBResultCode : int
{
    kUSBSuccess = 0,
    kUSBOpenFailed = 1,
    kUSBAlreadyOpened = 2,
    kUSBReadCancelled = 3,
    kUSBWriteCancelled = 4,
    kUSBReadAlreadyPending = 5,
    kUSBInterruptCancelled = 6,
    kUSBReadFailed = 7,
    kUSBWriteFailed = 8,
    kUSBInterruptFailed = 9,
    kUSBInternalError = 10,
    kUSBNoMatchingOverlapped = 11,
    kUSBUndefinedProduct = 12,
    kUSBNotSupported = 13,
    kUSBPostMessageFailed = 14,
    kUSBWaitFailed = 15,
    kUSBBuildListFailed = 16,
    kUSBRegisterEventFailed = 17,
    kUSBUnregisterEventFailed = 18,
    kUSBCompletionPortFailed = 19,
    kUSBUnknownError = 33,
    kUSBUnknownResult = 34,
};

// The text of a result, with the system's text of systemError inserted where the code's
// text asks for it ("" when the system has none). Any thread; never blocks; never throws
// beyond std::bad_alloc.
std::string GetErrorText(const USBResult& result);

}  // namespace Fenwix::USB
