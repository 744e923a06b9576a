#include "platform/Error.h"

#include <windows.h>

namespace Platform {

std::string ErrorText(int error) {
  if (error == kErrSuccess) return "Success";
  char buffer[512];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, static_cast<DWORD>(error),
                                MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer, sizeof buffer,
                                nullptr);
  // The system's texts end with a line break, which has no place inside a status line.
  while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r' ||
                        buffer[length - 1] == ' '))
    --length;
  if (length == 0) return "Unknown error " + std::to_string(error);
  return std::string(buffer, length);
}

}  // namespace Platform
