/*
 * Owns one umockdev testbed and hands out port numbers and device addresses under a lock.
 */
#include "sim/usb/UsbBus.h"

#include <umockdev.h>

#include <stdexcept>

namespace Sim {

namespace {
constexpr unsigned kFirstAddress = 2;
constexpr unsigned kLastAddress = 127;
}  // namespace

CUsbBus::CUsbBus()
{
    if (!PreloadMapped())
        throw std::runtime_error("the simulated instrument needs umockdev's preload (run under umockdev-wrapper)");
    m_testbed = umockdev_testbed_new();
    if (!m_testbed)
        throw std::runtime_error("umockdev could not create a testbed");
    // The caller owns the returned string, so it is copied and then freed.
    gchar* root = umockdev_testbed_get_root_dir(m_testbed);
    m_rootDir = root ? root : "";
    g_free(root);
}

CUsbBus::~CUsbBus()
{
    g_object_unref(m_testbed);
}

unsigned CUsbBus::TakePort()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nextPort++;
}

unsigned CUsbBus::TakeAddress()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    unsigned address = m_nextAddress;
    // Looks at each of the 126 addresses at most once, wrapping from 127 to 2. With 127 next but
    // in use, and 2 free, the device gets 2 and the following search starts at 3.
    for (unsigned tried = kFirstAddress; tried <= kLastAddress; ++tried) {
        address = m_nextAddress;
        m_nextAddress = m_nextAddress == kLastAddress ? kFirstAddress : m_nextAddress + 1;
        if (m_addressesInUse.count(address) == 0)
            break;
    }
    m_addressesInUse.insert(address);
    return address;
}

void CUsbBus::GiveBackAddress(unsigned address)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_addressesInUse.erase(address);
}

}  // namespace Sim
