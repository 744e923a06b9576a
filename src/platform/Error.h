#pragma once
// Error numbers of the platform and driver layers, and their texts.
//
// An error number is an int. 0 is success. The named codes below carry the meanings the
// transport tests for; every function of the platform and driver layers that can fail
// returns one of them or another number of the system. Their values are the system's:
//   Linux    errno values (EIO, EPIPE, ENOMEM, ...) passed through, and the named codes from
//            kErrorBase up, our own (ErrorNumbers_posix.h);
//   Windows  the system's error numbers (ERROR_ACCESS_DENIED, ERROR_IO_PENDING, ...), the
//            named codes among them (ErrorNumbers_win32.h).
// Code above these layers uses the names only, never a value.
#include <string>

// The one place where this folder's headers choose by system: the numbers must be constants
// (callers switch on them), so they cannot wait for a source file.
#ifdef _WIN32
#include "platform/ErrorNumbers_win32.h"
#else
#include "platform/ErrorNumbers_posix.h"
#endif

namespace Platform {

// The text of an error number: on Linux strerror's text for errno values and our own text
// for the named codes, on Windows the system's message text (FormatMessageA, without the
// line break it ends with); "Unknown error N" for a number the system has no text for.
// "Success" for kErrSuccess. Never empty.
// Non-blocking, any thread.
std::string ErrorText(int error);

}  // namespace Platform
