/*
 * Decides whether a device record satisfies a filter, and supplies one shared blank record.
 */
#include "usb/USBDeviceInfo.h"

#include <algorithm>

namespace Fenwix::USB {

CUSBDeviceInfo::CUSBDeviceInfo(std::uint8_t slotIndex) : m_slotIndex(slotIndex)
{
}

const CUSBDeviceInfo& CUSBDeviceInfo::Empty()
{
    static const CUSBDeviceInfo empty = [] {
        CUSBDeviceInfo info(0);
        // The constructor leaves the port kind and product id at kUnknown (-1), so both are zeroed
        // here.
        info.m_portKind = 0;
        info.m_productId = 0;
        return info;
    }();
    return empty;
}

bool CUSBDeviceInfo::Matches(const USBDeviceFilter& filter) const
{
    const bool productAccepted =
        std::any_of(filter.productIds.begin(), filter.productIds.end(), [this](std::int32_t id) {
            return id == USBDeviceFilter::kAny || id == m_productId;
        });
    // All four conditions must hold: product ids {-2}, kind 0, no serial number and chain "1-1.4"
    // accept any product of kind 0, but only in that port.
    return productAccepted &&
           (filter.portKind == USBDeviceFilter::kAny || filter.portKind == m_portKind) &&
           (filter.serialNumber.empty() || filter.serialNumber == m_serialNumber) &&
           (filter.portChain.empty() || filter.portChain == m_portChain);
}

}  // namespace Fenwix::USB
