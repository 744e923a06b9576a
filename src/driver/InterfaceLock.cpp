#include "driver/InterfaceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/Error.h"

namespace Driver {
namespace {

// Opens the lock file without following links; in a world-writable sticky directory a file
// of another user may only be opened, not created over (fs.protected_regular).
int OpenLockFile(const std::string& name) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = ::open(name.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

CInterfaceLock::~CInterfaceLock() { Release(); }

int CInterfaceLock::Acquire(const std::string& deviceNode, int interfaceNumber) {
  Release();
  struct stat node {};
  if (::stat(deviceNode.c_str(), &node) != 0) return Platform::kErrNotFound;
  char name[96];
  std::snprintf(name, sizeof name, "instrument-usb-%llx-%llx-if%02d.lock",
                static_cast<unsigned long long>(node.st_dev),
                static_cast<unsigned long long>(node.st_ino), interfaceNumber);
  for (const char* dir : {"/run/lock", "/tmp"}) {
    if (::access(dir, W_OK) != 0) continue;
    const std::string path = std::string(dir) + "/" + name;
    // A holder removes the file when it lets go; a file removed (or replaced) between our
    // open and our lock is a dead one, so open again.
    for (int attempt = 0; attempt < 8; ++attempt) {
      const int fd = OpenLockFile(path);
      if (fd < 0) break;
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return Platform::kErrAccessDenied;
        break;
      }
      struct stat held {};
      struct stat named {};
      if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
          held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
        fd_ = fd;
        path_ = path;
        return Platform::kErrSuccess;
      }
      ::close(fd);
    }
  }
  return Platform::kErrSuccess;
}

void CInterfaceLock::Release() {
  if (fd_ >= 0) {
    // Removed while still locked, so nobody can lock this file any more; a file of another
    // user in a sticky directory stays (EPERM) and is simply reused.
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace Driver
