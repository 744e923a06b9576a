/*
 * Keeps device interface records in the order they were added and finds them by a linear search on
 * the path.
 */
#include "usb/USBDeviceDriverList.h"

namespace Fenwix::USB {

int CUSBDeviceDriverList::IndexOf(const std::string& path) const
{
    for (size_t i = 0; i < m_records.size(); ++i)
        if (m_records[i]->devicePath == path)
            return static_cast<int>(i);
    return -1;
}

void CUSBDeviceDriverList::Add(const std::string& path)
{
    // Duplicates are not refused; IndexOf and Remove then reach the earlier record.
    auto record = std::make_unique<CUSBDeviceDriver>();
    record->devicePath = path;
    m_records.push_back(std::move(record));
}

void CUSBDeviceDriverList::SetInterfaceClass(uint16_t index, const Driver::Guid& interfaceClass)
{
    m_records[index]->interfaceClass = interfaceClass;
}

void CUSBDeviceDriverList::Remove(const std::string& path)
{
    // Erasing moves later records down: removing index 1 of 3 turns index 2 into 1.
    const int index = IndexOf(path);
    if (index >= 0)
        m_records.erase(m_records.begin() + index);
}

}  // namespace Fenwix::USB
