// The device list: the scan after a device change, the comparison with the known interfaces,
// and the identification of each new device into its slot's record.
//
// Threads: GUI thread only (the scan timer and the hidden window's device-change message).
// Identification blocks it for the driver's control requests; a device that leaves is closed
// through ClosePort, whose rules hold.
#include "usb/USBMan.h"

#include <cerrno>
#include <string>
#include <vector>

#include "core/DeviceText.h"
#include "driver/IoControl.h"
#include "platform/Error.h"
#include "usb/DeviceIdentifier.h"
#include "usb/IFactoryCallback.h"
#include "usb/IStreamCallback.h"
#include "usb/XUSBException.h"

#ifndef FENWIX_VENDOR_ID
#error "FENWIX_VENDOR_ID (the instrument maker's USB vendor id) must be defined by the build"
#endif

namespace Fenwix::USB {

namespace {

// The longest identification may keep the GUI thread from its window. A device is given up
// when one request of its own goes unanswered for the driver's control time-out (1 s): a
// device silent from the start costs that one time-out, about 1 s. The limit is only for a
// device that answers each request, but so slowly that the whole would go on for long; it is
// far above what a healthy device needs even on a host so busy that its dozen requests take
// more than a second in all. So the GUI thread waits at most this limit plus one request's
// time-out (about 11 s) for a device that answers, and about 1 s for one that does not.
constexpr int kIdentifyLimitMs = 10000;

// What each driver class stands for before (or without) identification.
struct ClassRow {
    const Driver::Guid* interfaceClass;
    const char* product;
    const char* kindText;
    int32_t productId;
    bool usesEvent;
};

const ClassRow kClassRows[] = {
    {&Driver::kClassGenericDriver, "Tamsel Generic USB Driver", "Control", 3, true},
    {&Driver::kClassGenericTrace, "Tamsel Generic Trace USB Driver", "Trace", 0xFFFF, true},
    {&Driver::kClassSelvik, "Vell Selvik", "Control", 2, true},
    {&Driver::kClassKarsto, "Vell Karsto", "Control", 1, false},
};

const ClassRow* FindClassRow(const Driver::Guid& interfaceClass)
{
    for (const ClassRow& row : kClassRows)
        if (*row.interfaceClass == interfaceClass)
            return &row;
    return nullptr;
}

}  // namespace

void CUSBMan::ScheduleScan()
{
    if (IsRunning())
        Stop();
    Start(kScanDelayMs, wxTIMER_ONE_SHOT);
}

void CUSBMan::Notify()
{
    UpdateDeviceList();
}

void CUSBMan::OnClockStepped()
{
    if (IsRunning())
        ScheduleScan();
}

void CUSBMan::UpdateDeviceList()
{
    CUSBDeviceDriverList current;
    BuildDeviceList(current);

    std::vector<const CUSBDeviceDriver*> added;
    for (int i = 0; i < current.Count(); ++i)
        if (!m_known.Contains(current.At(static_cast<uint16_t>(i)).devicePath))
            added.push_back(&current.At(static_cast<uint16_t>(i)));
    std::vector<std::string> removed;
    for (int i = 0; i < m_known.Count(); ++i) {
        const std::string& path = m_known.At(static_cast<uint16_t>(i)).devicePath;
        if (!current.Contains(path))
            removed.push_back(path);
    }
    HandleRemovedDevices(removed);
    HandleAddedDevices(added);
}

void CUSBMan::BuildDeviceList(CUSBDeviceDriverList& current)
{
    for (const ClassRow& row : kClassRows) {
        std::vector<std::string> paths;
        const int error = m_driver->ListInterfaces(*row.interfaceClass, &paths);
        if (error != Platform::kErrSuccess) {
            m_factory->OnFactoryError(USBResult{kUSBBuildListFailed, error});
            continue;
        }
        for (const std::string& path : paths) {
            current.Add(path);
            current.SetInterfaceClass(static_cast<uint16_t>(current.Count() - 1), *row.interfaceClass);
        }
    }
}

int CUSBMan::FindSlotByPath(const std::string& path) const
{
    for (const auto& slot : m_slots)
        if (!slot->devicePath.empty() && slot->devicePath == path)
            return slot->slotIndex;
    return 255;
}

void CUSBMan::HandleRemovedDevices(const std::vector<std::string>& removed)
{
    for (const std::string& path : removed) {
        const int slot = FindSlotByPath(path);
        if (slot == 255) {
            // A device that found no free slot: only the known list holds it.
            m_known.Remove(path);
            continue;
        }
        CUSBDeviceSlot& s = *m_slots[static_cast<size_t>(slot)];
        if (s.IsOpen())
            if (IStreamCallback* callback = s.callback.load())
                callback->OnDisconnected();
        try {
            RemoveDevice(slot);
        } catch (const XUSBException&) {
            // The device is gone; the slot has been cleared all the same.
        }
        m_factory->OnDeviceRemoved(slot);
    }
}

void CUSBMan::RemoveDevice(int slot)
{
    CUSBDeviceSlot& s = *m_slots[static_cast<size_t>(slot)];
    if (s.devicePath.empty())
        return;
    m_known.Remove(s.devicePath);
    if (s.IsOpen())
        ClosePort(slot);
    s.Clear();
}

void CUSBMan::HandleAddedDevices(const std::vector<const CUSBDeviceDriver*>& added)
{
    for (const CUSBDeviceDriver* record : added) {
        m_known.Add(record->devicePath);
        m_known.SetInterfaceClass(static_cast<uint16_t>(m_known.Count() - 1), record->interfaceClass);

        CUSBDeviceSlot* free = nullptr;
        for (const auto& slot : m_slots)
            if (slot->devicePath.empty()) {
                free = slot.get();
                break;
            }
        if (!free)
            continue;
        free->info = std::make_unique<CUSBDeviceInfo>(free->slotIndex);
        free->devicePath = record->devicePath;

        int openError = Platform::kErrSuccess;
        switch (QueryDeviceCapabilities(record->devicePath, record->interfaceClass, *free->info, &openError)) {
        case 0:
            free->usesEvent = free->info->GetUsesEvent();
            m_factory->OnDeviceAdded(free->slotIndex);
            break;
        case 1:
            m_factory->OnFactoryError(USBResult{kUSBAlreadyOpened, Platform::kErrAccessDenied});
            m_factory->OnDeviceUnusable(free->slotIndex, USBResult{kUSBAlreadyOpened, Platform::kErrAccessDenied});
            break;
        default:
            // The failures the user can mend are told, so that the window can say how.
            if (openError == EACCES || openError == Platform::kErrKernelDriverActive || openError == Platform::kErrTimeout)
                m_factory->OnDeviceUnusable(free->slotIndex, USBResult{kUSBOpenFailed, openError});
            break;
        }
    }
}

int CUSBMan::QueryDeviceCapabilities(const std::string& path, const Driver::Guid& interfaceClass,
                                     CUSBDeviceInfo& result, int* openError)
{
    const ClassRow* row = FindClassRow(interfaceClass);
    if (!row) {
        m_factory->OnFactoryError(USBResult{kUSBUndefinedProduct, 0});
        return 2;
    }
    // Built aside and stored at the end, so a device that cannot be opened keeps its initial record.
    CUSBDeviceInfo info(result.GetSlotIndex());
    info.SetManufacturer("Tamsel AB");
    info.SetVendorId(FENWIX_VENDOR_ID);
    info.SetSerialNumber("(unknown)");
    info.SetInterfaceText("(unknown)");
    info.SetPortKind(0xFFFF);
    info.SetInterfaceNumber(0xFFFF);
    info.SetRequest0Value(0xFFFF);
    info.SetRequest1Value(0xFFFF);
    info.SetFirmwareMode(0xFFFF);
    info.SetBuildKind(0xFFFF);
    info.SetOsVersion(0xFFFF);
    info.SetOsBuild(0xFFFF);
    info.SetDeviceParameter(0);
    info.SetProduct(row->product);
    info.SetKindText(row->kindText);
    info.SetProductId(row->productId);
    info.SetPortChain(Driver::CInstrumentDriver::PortChainOf(path));

    Driver::DeviceHandle handle = Driver::kInvalidHandle;
    const int error = m_driver->OpenDevice(path, Driver::OpenMode::Identify, &handle);
    if (openError)
        *openError = error;
    if (error != Platform::kErrSuccess)
        return error == Platform::kErrAccessDenied ? 1 : 2;

    CDeviceIdentifier id(*m_driver, handle, kIdentifyLimitMs);
    char driverId[Driver::kDriverIdMaxSize] = {};
    uint32_t bytes = 0;
    const bool genericDriver =
        id.Control(Driver::IOCTL_GENUSB_GET_DRIVER_ID, driverId, sizeof driverId, &bytes) != Platform::kErrSuccess ||
        std::string(driverId, bytes).rfind("TAMSLUSB", 0) == 0;
    if (!genericDriver) {
        uint8_t descriptor[18] = {};
        if (id.ControlIn(0x80, 6, 0x0100, 0, 18, descriptor, sizeof descriptor, &bytes) == Platform::kErrSuccess &&
            bytes >= 12) {
            info.SetVendorId(static_cast<uint16_t>(descriptor[8] | (descriptor[9] << 8)));
            info.SetProductId(descriptor[10] | (descriptor[11] << 8));
        }
        std::string text;
        if (id.IndexedString(Driver::IOCTL_GENUSB_GET_MANUFACTURER_INDEX, text))
            info.SetManufacturer(text);
        if (id.IndexedString(Driver::IOCTL_GENUSB_GET_PRODUCT_INDEX, text))
            info.SetProduct(text);
        if (id.IndexedString(Driver::IOCTL_GENUSB_GET_INTERFACE_INDEX, text))
            info.SetKindText(text);

        uint8_t number[2] = {};
        if (id.Control(Driver::IOCTL_GENUSB_GET_INTERFACE_NUMBER, number, 2, &bytes) == Platform::kErrSuccess &&
            bytes == 2) {
            const uint16_t interfaceNumber = static_cast<uint16_t>(number[0] | (number[1] << 8));
            info.SetInterfaceNumber(interfaceNumber);
            uint16_t value = 0;
            if (id.Vendor16(0xC1, 9, interfaceNumber, value))
                info.SetPortKind(value);
            char interfaceText[255] = {};
            if (id.ControlIn(0xC1, 6, 0, interfaceNumber, 255, interfaceText, sizeof interfaceText, &bytes) ==
                Platform::kErrSuccess)
                info.SetInterfaceText(Quorl::PrintableText(std::string_view(interfaceText, bytes)));
        }

        uint8_t parameter[4] = {};
        if (id.ControlIn(0xC0, 8, 0, 0, 4, parameter, 4, &bytes) == Platform::kErrSuccess && bytes == 4)
            info.SetDeviceParameter(static_cast<uint32_t>(parameter[0]) | (static_cast<uint32_t>(parameter[1]) << 8) |
                                    (static_cast<uint32_t>(parameter[2]) << 16) |
                                    (static_cast<uint32_t>(parameter[3]) << 24));
        uint16_t value = 0;
        if (id.Vendor16(0xC0, 4, 0, value))
            info.SetOsVersion(value);
        if (id.Vendor16(0xC0, 5, 0, value))
            info.SetOsBuild(value);
        if (id.IndexedString(Driver::IOCTL_GENUSB_GET_SERIAL_INDEX, text))
            info.SetSerialNumber(text);
        if (id.Vendor16(0xC0, 2, 0, value))
            info.SetFirmwareMode(value);
        if (id.Vendor16(0xC0, 3, 0, value))
            info.SetBuildKind(value);
        if (id.Vendor16(0xC0, 1, 0, value))
            info.SetRequest1Value(value);
        if (id.Vendor16(0xC0, 0, 0, value))
            info.SetRequest0Value(value);
    }
    // A device that does not answer cannot be updated either; it is told, not announced, so that
    // the user learns to switch it off and on instead of being asked to connect it.
    if (id.GaveUp()) {
        m_driver->CloseHandle(handle);
        if (openError)
            *openError = Platform::kErrTimeout;
        return 2;
    }
    const int32_t productId = info.GetProductId();
    info.SetUsesEvent(row->usesEvent && productId != 3 && productId != 4 && productId != 5);

    result = info;
    m_driver->CloseHandle(handle);
    return 0;
}

}  // namespace Fenwix::USB
