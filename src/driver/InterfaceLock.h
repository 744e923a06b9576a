#pragma once
// An advisory lock that makes an interface exclusive across processes, next to the kernel's
// interface claim (which a second claim through another file descriptor fails with EBUSY).
//
// The lock is an flock on a file named after the device node's identity (st_dev, st_ino of
// /dev/bus/usb/BBB/DDD) and the interface number, in /run/lock (or /tmp where that is not
// writable): the same device node means the same device for as long as it is attached, and
// an flock is released by the kernel when its holder ends, even by a crash. The holder
// removes the file when it lets go; one left by a crash is empty and harmless.
#include <string>

namespace Driver {

class CInterfaceLock {
 public:
  CInterfaceLock() = default;
  ~CInterfaceLock();
  CInterfaceLock(const CInterfaceLock&) = delete;
  CInterfaceLock& operator=(const CInterfaceLock&) = delete;

  // Takes the lock of one interface of the device node without waiting. Returns kErrSuccess,
  // kErrAccessDenied when another holder has it (this or another process), kErrNotFound when
  // the device node is gone. When no lock file can be made at all it returns kErrSuccess
  // without a lock (the interface claim still protects). Non-blocking; any thread.
  int Acquire(const std::string& deviceNode, int interfaceNumber);
  // Releases the lock (also done by the destructor). Non-blocking.
  void Release();

 private:
  int fd_ = -1;
  std::string path_;  // of the held lock file
};

}  // namespace Driver
