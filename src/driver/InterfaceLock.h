#pragma once
// An advisory lock that makes an interface exclusive across processes, next to the kernel's
// interface claim (which a second claim through another file descriptor fails with EBUSY).
//
// The lock is an open-file-description write lock (fcntl F_OFD_SETLK) on the byte of the
// interface number in the device node itself (/dev/bus/usb/BBB/DDD), through a descriptor
// opened for reading and writing, as libusb opens the node. So only a user who may open the
// instrument can hold it: a write lock needs a descriptor open for writing, and a process
// that may only read the node can at most take a read lock, which is not taken for a holder.
// No file is made anywhere, and the kernel drops the lock when its holder ends, even by a
// crash. Locks of two descriptors conflict also within one process.
#include <string>

namespace Driver {

class CInterfaceLock {
 public:
  CInterfaceLock() = default;
  ~CInterfaceLock();
  CInterfaceLock(const CInterfaceLock&) = delete;
  CInterfaceLock& operator=(const CInterfaceLock&) = delete;

  // Takes the lock of one interface of the device node without waiting. Returns kErrSuccess;
  // kErrAccessDenied when another holder (this or another process) has it; kErrNotFound when
  // the node is gone; EACCES when this user may not open it for writing. A read lock of
  // someone else is no holder: the interface claim alone then keeps the interface
  // exclusive, and kErrSuccess is returned without a lock. Non-blocking; any thread.
  int Acquire(const std::string& deviceNode, int interfaceNumber);
  // Releases the lock (also done by the destructor). Non-blocking.
  void Release();

 private:
  int fd_ = -1;  // owned: the node's descriptor that holds the lock; -1 without one
};

}  // namespace Driver
