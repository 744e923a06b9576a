#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/InterfaceClass.h"

namespace Fenwix::USB {

// One present device interface: its path and the driver class it was found in.
struct CUSBDeviceDriver
{
    std::string devicePath;
    Driver::Guid interfaceClass{};
};

// An ordered list of device interfaces, known or just enumerated. Paths compare whole and
// case-sensitive. GUI thread only.
class CUSBDeviceDriverList
{
public:
    int Count() const { return static_cast<int>(m_records.size()); }
    // index < Count().
    const CUSBDeviceDriver& At(uint16_t index) const { return *m_records[index]; }
    bool Contains(const std::string& path) const { return IndexOf(path) >= 0; }
    // Index of the first record with path, -1 if none.
    int IndexOf(const std::string& path) const;
    // Appends a record with path and no class yet.
    void Add(const std::string& path);
    // index < Count().
    void SetInterfaceClass(uint16_t index, const Driver::Guid& interfaceClass);
    // Deletes the first record with path; nothing when there is none.
    void Remove(const std::string& path);

private:
    std::vector<std::unique_ptr<CUSBDeviceDriver>> m_records;
};

}  // namespace Fenwix::USB
