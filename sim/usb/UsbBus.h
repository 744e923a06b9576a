#pragma once

#include <mutex>
#include <set>
#include <string>

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace Sim {

// True when umockdev's preload library is loaded into this process.
bool PreloadMapped();

// The emulated USB bus that simulated instruments share: one umockdev testbed (a client
// process sees the devices of one testbed: its UMOCKDEV_DIR), the ports of its root hub and
// the device addresses on it. Shared by the instruments on it (std::shared_ptr); the last one
// to go removes the testbed, which stops umockdev's worker thread.
//
// Threads: every operation may be called from any thread.
class CUsbBus {
public:
    // Throws std::runtime_error when umockdev's preload is not in this process or the testbed
    // cannot be made.
    CUsbBus();
    ~CUsbBus();
    CUsbBus(const CUsbBus&) = delete;
    CUsbBus& operator=(const CUsbBus&) = delete;

    // Valid as long as this object.
    UMockdevTestbed* Testbed() const { return m_testbed; }
    // The testbed's root folder: what a client needs as UMOCKDEV_DIR.
    const std::string& RootDir() const { return m_rootDir; }

    // The root hub port of a device joining the bus: 1, 2, ... in turn, never given back.
    unsigned TakePort();
    // An address for a device coming on the bus: 2..127 in turn (1 is the root hub's), passing
    // over those in use. GiveBackAddress when the device has left the bus.
    unsigned TakeAddress();
    void GiveBackAddress(unsigned address);

private:
    UMockdevTestbed* m_testbed = nullptr;  // owned (a reference)
    std::string m_rootDir;

    std::mutex m_mutex;
    unsigned m_nextPort = 1;
    unsigned m_nextAddress = 2;
    std::set<unsigned> m_addressesInUse;
};

}  // namespace Sim
