#include "platform/ReplacingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Platform {
namespace {

// Whether what is at `path` may be replaced: nothing, or a regular file that is empty or
// begins with `replaceable`. Its kind is known before it is opened (opening a FIFO blocks,
// opening a device can do something to it), and it is opened only for reading, without
// following a link, and checked again on the open descriptor.
bool Replaceable(const std::string& path, const std::string& replaceable, std::string& error) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return true;
    error = std::strerror(errno);
    return false;
  }
  if (S_ISLNK(status.st_mode)) {
    error = "it is a symbolic link";
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    error = "it is not a regular file";
    return false;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
    return false;
  }
  bool usable = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  if (!usable) {
    error = "it is not a regular file";
  } else if (status.st_size > 0) {
    std::string start(replaceable.size(), '\0');
    const ssize_t n = pread(fd, start.data(), start.size(), 0);
    usable = n == static_cast<ssize_t>(start.size()) && start == replaceable;
    if (!usable) error = "the file holds something else, which would be overwritten";
  }
  close(fd);
  return usable;
}

}  // namespace

std::unique_ptr<CReplacingFile> CReplacingFile::Create(const std::string& path, const std::string& replaceable,
                                                       std::string& error) {
  if (!Replaceable(path, replaceable, error)) return nullptr;
  // Beside the old file, so that the rename that replaces it stays within one file system.
  std::string newPath = path + ".part-XXXXXX";
  const int fd = mkostemp(newPath.data(), O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<CReplacingFile>(new CReplacingFile(fd, path, std::move(newPath), replaceable));
}

CReplacingFile::CReplacingFile(std::intptr_t fd, std::string path, std::string newPath, std::string replaceable)
    : m_file(fd), m_path(std::move(path)), m_newPath(std::move(newPath)), m_replaceable(std::move(replaceable)) {}

CReplacingFile::~CReplacingFile() {
  close(static_cast<int>(m_file));
  if (!m_replaced) unlink(m_newPath.c_str());
}

bool CReplacingFile::Write(const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(static_cast<int>(m_file), data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool CReplacingFile::Replace(std::string& error) {
  if (m_replaced) return true;
  // The old file may have changed since the new one was made: a user takes a while to answer.
  if (!Replaceable(m_path, m_replaceable, error)) return false;
  if (rename(m_newPath.c_str(), m_path.c_str()) != 0) {
    error = std::strerror(errno);
    return false;
  }
  m_replaced = true;
  return true;
}

}  // namespace Platform
