#include "driver/InterfaceLock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Error.h"

namespace Driver {
namespace {

struct flock InterfaceByte(short type, int interfaceNumber) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = interfaceNumber;
  range.l_len = 1;
  return range;
}

}  // namespace

CInterfaceLock::~CInterfaceLock() { Release(); }

int CInterfaceLock::Acquire(const std::string& deviceNode, int interfaceNumber) {
  Release();
  const int fd = ::open(deviceNode.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT || error == ENODEV) return Platform::kErrNotFound;
    return error == EPERM ? EACCES : error;
  }
  // A holder that lets go between the refusal and the question is asked for again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct flock wanted = InterfaceByte(F_WRLCK, interfaceNumber);
    if (::fcntl(fd, F_OFD_SETLK, &wanted) == 0) {
      fd_ = fd;
      return Platform::kErrSuccess;
    }
    if (errno != EAGAIN && errno != EACCES) break;  // no locks here: the claim alone protects
    struct flock holder = InterfaceByte(F_WRLCK, interfaceNumber);
    if (::fcntl(fd, F_OFD_GETLK, &holder) != 0) break;
    if (holder.l_type == F_WRLCK) {
      ::close(fd);
      return Platform::kErrAccessDenied;
    }
    if (holder.l_type == F_RDLCK) break;  // someone who may only read the node
  }
  ::close(fd);
  return Platform::kErrSuccess;
}

void CInterfaceLock::Release() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace Driver
