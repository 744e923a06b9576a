#include "platform/ReplacingFile.h"

#include <windows.h>

#include <random>

#include "platform/Error.h"

namespace Platform {
namespace {

std::wstring Wide(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::string LastErrorText() { return ErrorText(static_cast<int>(GetLastError())); }

// Whether what is at `path` may be replaced: nothing, or a plain file on a disk that is empty or
// begins with `replaceable`. A link or junction is opened as itself, never followed, and refused.
bool Replaceable(const std::string& path, const std::string& replaceable, std::string& error) {
  HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return true;
    error = ErrorText(static_cast<int>(code));
    return false;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  bool usable = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &information);
  if (usable && (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    error = "it is a symbolic link";
    usable = false;
  } else if (!usable || (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    error = "it is not a regular file";
    usable = false;
  } else if (information.nFileSizeHigh != 0 || information.nFileSizeLow != 0) {
    std::string start(replaceable.size(), '\0');
    DWORD read = 0;
    usable = ReadFile(file, start.data(), static_cast<DWORD>(start.size()), &read, nullptr) &&
             read == start.size() && start == replaceable;
    if (!usable) error = "the file holds something else, which would be overwritten";
  }
  CloseHandle(file);
  return usable;
}

}  // namespace

std::unique_ptr<CReplacingFile> CReplacingFile::Create(const std::string& path, const std::string& replaceable,
                                                       std::string& error) {
  if (!Replaceable(path, replaceable, error)) return nullptr;
  // Beside the old file, so that the move that replaces it stays within one volume; a name
  // taken already is tried again with another suffix, and never opened.
  std::random_device seed;
  std::mt19937 random(seed());
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string newPath = path + ".part-";
    for (int i = 0; i < 6; ++i) newPath += kLetters[random() % (sizeof kLetters - 1)];
    // Deletion shared: the file is moved into place by name while it is open.
    HANDLE file = CreateFileW(Wide(newPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE)
      return std::unique_ptr<CReplacingFile>(
          new CReplacingFile(reinterpret_cast<std::intptr_t>(file), path, std::move(newPath), replaceable));
    if (GetLastError() != ERROR_FILE_EXISTS) {
      error = LastErrorText();
      return nullptr;
    }
  }
  error = ErrorText(ERROR_FILE_EXISTS);
  return nullptr;
}

CReplacingFile::CReplacingFile(std::intptr_t file, std::string path, std::string newPath, std::string replaceable)
    : m_file(file), m_path(std::move(path)), m_newPath(std::move(newPath)), m_replaceable(std::move(replaceable)) {}

CReplacingFile::~CReplacingFile() {
  CloseHandle(reinterpret_cast<HANDLE>(m_file));
  if (!m_replaced) DeleteFileW(Wide(m_newPath).c_str());
}

bool CReplacingFile::Write(const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(m_file), data + done, static_cast<DWORD>(size - done), &written,
                   nullptr) ||
        written == 0)
      return false;
    done += written;
  }
  return true;
}

bool CReplacingFile::Replace(std::string& error) {
  if (m_replaced) return true;
  // The old file may have changed since the new one was made: a user takes a while to answer.
  if (!Replaceable(m_path, m_replaceable, error)) return false;
  if (!MoveFileExW(Wide(m_newPath).c_str(), Wide(m_path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    error = LastErrorText();
    return false;
  }
  m_replaced = true;
  return true;
}

}  // namespace Platform
