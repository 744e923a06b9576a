/*
 * Backs a recording with a Win32 file handle. Open inspects the handle it got, compares the
 * beginning of a non-empty file with the expected text, and only then cuts the file to nothing.
 * Write continues from the file pointer that Open left at 0, and stores the system's error number
 * for LastError to turn into text.
 */
#include "driver/RecordingFile.h"

#include <windows.h>

#include "platform/Error.h"

namespace Driver {

// Sharing is for reading only, so others can read the recording while it grows but cannot open it
// for writing.
std::unique_ptr<CRecordingFile> CRecordingFile::Open(const std::string& path, const std::string& recordingStart,
                                                     std::string& error) {
  // A link or junction is not followed: the recording goes to a plain file or nowhere.
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = Platform::ErrorText(static_cast<int>(GetLastError()));
    return nullptr;
  }
  std::unique_ptr<CRecordingFile> file(new CRecordingFile(reinterpret_cast<std::intptr_t>(handle)));
  BY_HANDLE_FILE_INFORMATION information{};
  // The open took a link itself rather than its target, so its reparse attribute shows here and it
  // is refused.
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &information) ||
      (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    error = "it is not a regular file";
    return nullptr;
  }
  // Both halves count: a file of exactly 4 GiB has a low half of 0 and a high half of 1.
  if (information.nFileSizeHigh != 0 || information.nFileSizeLow != 0) {
    std::string start(recordingStart.size(), '\0');
    DWORD read = 0;
    if (!ReadFile(handle, start.data(), static_cast<DWORD>(start.size()), &read, nullptr) ||
        read != start.size() || start != recordingStart) {
      error = "the file holds something else, which the recording would overwrite";
      return nullptr;
    }
  }
  // SetEndOfFile cuts at the file pointer, which the ReadFile above has moved; without the rewind
  // the old start would stay.
  if (SetFilePointer(handle, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER || !SetEndOfFile(handle)) {
    error = Platform::ErrorText(static_cast<int>(GetLastError()));
    return nullptr;
  }
  return file;
}

CRecordingFile::~CRecordingFile() { CloseHandle(reinterpret_cast<HANDLE>(file_)); }

bool CRecordingFile::Write(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(file_), text.data() + done, static_cast<DWORD>(text.size() - done),
                   &written, nullptr) ||
        written == 0) {
      error_ = static_cast<int>(GetLastError());
      return false;
    }
    done += written;
  }
  return true;
}

std::string CRecordingFile::LastError() const { return Platform::ErrorText(error_); }

std::tm CRecordingFile::Utc(std::time_t time) {
  std::tm utc{};
  // gmtime_s takes the result first here, the reverse of gmtime_r.
  gmtime_s(&utc, &time);
  return utc;
}

}  // namespace Driver
