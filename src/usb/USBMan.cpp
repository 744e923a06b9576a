#include "usb/USBMan.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "core/MsgBuffer.h"
#include "driver/IoControl.h"
#include "platform/Error.h"
#include "usb/IFactoryCallback.h"
#include "usb/IStreamCallback.h"
#include "usb/XUSBException.h"

#ifndef FENWIX_VENDOR_ID
#error "FENWIX_VENDOR_ID (the instrument maker's USB vendor id) must be defined by the build"
#endif

namespace Fenwix::USB {

namespace {

using Clock = std::chrono::steady_clock;

CUSBMan* s_manager = nullptr;

std::mutex s_writeIdLock;
int s_writeIdCounter = 0;

constexpr int kMaxWriteId = 2147483646;
constexpr int kEventDrainLimit = 1024;
constexpr int kOpeningGraceMs = 50;
constexpr int kWriteSyncTimeoutMs = 5000;
constexpr int kWriteSyncWaitForAsyncMs = 100;
constexpr int kWriteAsyncWaitMs = 5000;
constexpr int kCancelReadPolls = 100;
constexpr int kCancelReadPollMs = 5;
// The driver returns every transfer of a closed handle within 2 s; the completion thread
// then needs only moments to hand them back.
constexpr int kDrainAfterCloseMs = 3000;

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

// The Ctrl version query (protocol 7, revision 0, message 0, empty body) as one frame.
uint32_t BuildVersionQuery(uint8_t* storage, uint32_t size)
{
    Quorl::CMsgBuffer buffer(storage, size * 8);
    buffer.WriteU32(18);
    buffer.WriteU32(7);
    buffer.WriteU32(0);
    buffer.WriteU32(0);
    buffer.WriteU16(Quorl::Crc16(storage, 16, 0xFFFF));
    return buffer.GetPos() / 8;
}

// Blocks the GUI thread in short steps until done() or the time is up; true when done.
template <typename Done>
bool PollUntil(Done done, int timeoutMs, int stepMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
    return true;
}

// Counts a transport thread in the slot's users while it may deliver for the slot.
class CSlotUse
{
public:
    explicit CSlotUse(CUSBDeviceSlot& slot) : m_slot(slot) { ++m_slot.users; }
    ~CSlotUse() { --m_slot.users; }
    CSlotUse(const CSlotUse&) = delete;
    CSlotUse& operator=(const CSlotUse&) = delete;

private:
    CUSBDeviceSlot& m_slot;
};

// Identification requests on one open Identify handle.
class CIdentifier
{
public:
    CIdentifier(Driver::CInstrumentDriver& driver, Driver::DeviceHandle handle)
        : m_driver(driver), m_handle(handle)
    {
    }

    int Control(uint32_t code, void* out, uint32_t outSize, uint32_t* bytes)
    {
        return m_driver.IoControl(m_handle, code, nullptr, 0, out, outSize, bytes);
    }

    int ControlIn(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length,
                  void* out, uint32_t outSize, uint32_t* bytes)
    {
        const auto setup = Driver::SetupPacket(type, request, value, index, length);
        return m_driver.IoControl(m_handle, Driver::IOCTL_GENUSB_CONTROL_IN, setup.data(),
                                  static_cast<uint32_t>(setup.size()), out, outSize, bytes);
    }

    // A vendor request answered by exactly 2 bytes, little-endian.
    bool Vendor16(uint8_t type, uint8_t request, uint16_t index, uint16_t& value)
    {
        uint8_t out[2] = {};
        uint32_t bytes = 0;
        if (ControlIn(type, request, 0, index, 2, out, 2, &bytes) != Platform::kErrSuccess || bytes != 2)
            return false;
        value = static_cast<uint16_t>(out[0] | (out[1] << 8));
        return true;
    }

    // The string descriptor named by an index request: the low bytes of its UTF-16LE characters.
    bool IndexedString(uint32_t indexCode, std::string& text)
    {
        uint8_t index = 0;
        uint32_t bytes = 0;
        if (Control(indexCode, &index, 1, &bytes) != Platform::kErrSuccess || bytes < 1)
            return false;
        const uint16_t value = static_cast<uint16_t>(0x0300 | index);
        uint8_t head[2] = {};
        if (ControlIn(0x80, 6, value, 0x0409, 2, head, 2, &bytes) != Platform::kErrSuccess || bytes == 0)
            return false;
        uint8_t out[255] = {};
        if (ControlIn(0x80, 6, value, 0x0409, head[0], out, sizeof out, &bytes) != Platform::kErrSuccess ||
            bytes == 0)
            return false;
        text.clear();
        for (uint32_t i = 2; i < bytes; i += 2)
            text.push_back(static_cast<char>(out[i]));
        return true;
    }

private:
    Driver::CInstrumentDriver& m_driver;
    Driver::DeviceHandle m_handle;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and the device list

CUSBMan::CUSBMan(IFactoryCallback* factory, int slotCount)
    : m_factory(factory), m_slotCount(slotCount)
{
    if (slotCount < 1 || slotCount + 1 > static_cast<int>(Platform::kMaxWaitObjects))
        throw std::invalid_argument("CUSBMan: slot count out of range");
    for (int i = 0; i < slotCount; ++i)
        m_slots.push_back(std::make_unique<CUSBDeviceSlot>(static_cast<uint8_t>(i)));
    m_driver = std::make_unique<Driver::CInstrumentDriver>();
    m_window = std::make_unique<Platform::CMessageWindow>("USBEventWindow", static_cast<Platform::IMessageHandler*>(this));
    StartTransport();
    m_driver->SetDeviceChangeCallback([this](Driver::DeviceChange) {
        m_window->PostMessage(Platform::WM_DEVICECHANGE, 0, 0);
    });
    m_power = std::make_unique<Platform::CPowerNotifier>([this](bool suspending) {
        m_window->PostMessage(Platform::WM_POWERBROADCAST,
                              suspending ? Platform::PBT_APMSUSPEND : Platform::PBT_APMRESUMEAUTOMATIC, 0);
    });
    s_manager = this;
}

CUSBMan::~CUSBMan()
{
    Stop();
    // Nothing may post to the window once it is gone.
    m_power.reset();
    m_driver->SetDeviceChangeCallback({});
    StopTransport();
    m_window.reset();
    m_driver.reset();
    m_slots.clear();
    s_manager = nullptr;
}

CUSBMan* CUSBMan::Get()
{
    return s_manager;
}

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

long CUSBMan::OnMessage(unsigned message, uintptr_t wParam, intptr_t)
{
    switch (message) {
    case Platform::WM_DEVICECHANGE:
        ScheduleScan();
        return 1;
    case Platform::WM_POWERBROADCAST:
        OnPowerBroadcast(wParam);
        return 1;
    case kRearmMessage:
        RearmRead(static_cast<int>(wParam));
        return 1;
    default:
        return 0;
    }
}

CUSBDeviceSlot* CUSBMan::SlotAt(int slot) const
{
    return slot >= 0 && slot < m_slotCount ? m_slots[static_cast<size_t>(slot)].get() : nullptr;
}

int CUSBMan::GetDeviceCount() const
{
    return m_known.Count();
}

CUSBDeviceInfo* CUSBMan::GetDeviceInfo(int slot) const
{
    const CUSBDeviceSlot* s = SlotAt(slot);
    return s ? s->info.get() : nullptr;
}

void CUSBMan::SetDeviceInUse(int slot, bool inUse)
{
    if (CUSBDeviceInfo* info = GetDeviceInfo(slot))
        info->SetInUse(inUse);
}

bool CUSBMan::IsSlotUsed(int slot) const
{
    const CUSBDeviceSlot* s = SlotAt(slot);
    return s && !s->devicePath.empty();
}

bool CUSBMan::IsPortOpen(int slot) const
{
    const CUSBDeviceSlot* s = SlotAt(slot);
    return s && s->IsOpen();
}

bool CUSBMan::IsSuspended(int slot) const
{
    const CUSBDeviceSlot* s = SlotAt(slot);
    return s && s->IsOpen() && s->suspended;
}

bool CUSBMan::IsOpenedBy(int slot, const IStreamCallback* callback) const
{
    const CUSBDeviceSlot* s = SlotAt(slot);
    return s && s->callback.load() == callback;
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

        switch (QueryDeviceCapabilities(record->devicePath, record->interfaceClass, *free->info)) {
        case 0:
            free->usesEvent = free->info->GetUsesEvent();
            m_factory->OnDeviceAdded(free->slotIndex);
            break;
        case 1:
            m_factory->OnFactoryError(USBResult{kUSBAlreadyOpened, Platform::kErrAccessDenied});
            break;
        default:
            break;
        }
    }
}

int CUSBMan::QueryDeviceCapabilities(const std::string& path, const Driver::Guid& interfaceClass,
                                     CUSBDeviceInfo& result)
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

    Driver::DeviceHandle handle = Driver::kInvalidHandle;
    const int openError = m_driver->OpenDevice(path, Driver::OpenMode::Identify, &handle);
    if (openError != Platform::kErrSuccess)
        return openError == Platform::kErrAccessDenied ? 1 : 2;

    CIdentifier id(*m_driver, handle);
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
                info.SetInterfaceText(std::string(interfaceText, bytes));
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
    const int32_t productId = info.GetProductId();
    info.SetUsesEvent(row->usesEvent && productId != 3 && productId != 4 && productId != 5);

    result = info;
    m_driver->CloseHandle(handle);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Slot I/O (GUI thread)

void CUSBMan::OpenPort(int slotNumber, IStreamCallback* callback, bool startRead)
{
    CUSBDeviceSlot* slotPtr = SlotAt(slotNumber);
    if (!slotPtr || slotPtr->devicePath.empty())
        throw XUSBException(USBResult{kUSBOpenFailed, Platform::kErrNotFound});
    CUSBDeviceSlot& slot = *slotPtr;
    if (slot.IsOpen())
        throw XUSBException(USBResult{kUSBAlreadyOpened, 0});
    slot.callback = callback;

    Driver::DeviceHandle handle = Driver::kInvalidHandle;
    const int openError = m_driver->OpenDevice(slot.devicePath, Driver::OpenMode::Transfer, &handle);
    if (openError == Platform::kErrAccessDenied)
        throw XUSBException(USBResult{kUSBAlreadyOpened, 0});
    if (openError != Platform::kErrSuccess)
        throw XUSBException(USBResult{kUSBOpenFailed, openError});

    bool eventRegistered = false;
    try {
        slot.handle = handle;
        if (slot.usesEvent) {
            uint8_t record[Driver::kInterruptRecordSize];
            for (int i = 0; i < kEventDrainLimit; ++i) {
                uint32_t bytes = 0;
                const int error = m_driver->IoControl(handle, Driver::IOCTL_GENUSB_READ_EVENT_DATA, nullptr, 0,
                                                      record, sizeof record, &bytes);
                if (error != Platform::kErrSuccess)
                    throw XUSBException(USBResult{kUSBInterruptFailed, error});
                if (bytes == 0)
                    break;
            }
            const USBResult registered = RegisterEvent(slot);
            if (registered.code != kUSBSuccess)
                throw XUSBException(registered);
            eventRegistered = true;
        }
        slot.closing = false;
        slot.writePending = false;
        slot.readPending = false;
        slot.open = true;
        if (startRead) {
            slot.opening = true;
            const int error = m_driver->AssociateCompletionPort(handle, m_completionPort.get(), slot.slotIndex);
            if (error != Platform::kErrSuccess)
                throw XUSBException(USBResult{kUSBCompletionPortFailed, error});
            ReadAsync(slotNumber, slot.readBuffer.get(), CUSBDeviceSlot::kBufferSize);
            std::this_thread::sleep_for(std::chrono::milliseconds(kOpeningGraceMs));
            slot.opening = false;
        }
    } catch (const XUSBException&) {
        slot.closing = true;
        if (eventRegistered)
            UnregisterEvent(slot);
        CloseHandleAndDrain(slot);
        throw;
    }
}

void CUSBMan::ClosePort(int slotNumber)
{
    CUSBDeviceSlot* slotPtr = SlotAt(slotNumber);
    if (!slotPtr || !slotPtr->IsOpen())
        return;
    CUSBDeviceSlot& slot = *slotPtr;
    slot.closing = true;
    // A transport thread that saw the slot open before `closing` finishes its delivery first;
    // every later one sees `closing` and delivers nothing.
    PollUntil([&] { return slot.users == 0; }, kDrainAfterCloseMs, 1);

    USBResult failure{kUSBSuccess, 0};
    try {
        if (slot.readPending || slot.writePending)
            CancelPendingIo(slot);
    } catch (const XUSBException& e) {
        failure = e.result;
    }
    if (slot.usesEvent) {
        const USBResult unregistered = UnregisterEvent(slot);
        if (failure.code == kUSBSuccess)
            failure = unregistered;
    }
    // Closed whatever failed before: a handle left open would keep the transfers and the
    // device held.
    CloseHandleAndDrain(slot);
    if (failure.code != kUSBSuccess) {
        slot.Clear();
        throw XUSBException(failure);
    }
}

void CUSBMan::CloseHandleAndDrain(CUSBDeviceSlot& slot)
{
    // The driver completes every pending transfer of the handle before CloseHandle returns;
    // their packets are then handed back by the completion thread, after which no transport
    // thread uses the records or the callback any more.
    m_driver->CloseHandle(slot.handle);
    slot.handle = Driver::kInvalidHandle;
    slot.open = false;
    slot.opening = false;
    slot.suspended = false;
    PollUntil([&] { return !slot.readPending && !slot.writePending && slot.users == 0; }, kDrainAfterCloseMs, 1);
    slot.readPending = false;
    slot.writePending = false;
}

void CUSBMan::CancelPendingIo(CUSBDeviceSlot& slot)
{
    if (slot.writePending)
        m_driver->CancelIo(slot.handle);
    if (!slot.readPending)
        return;
    uint8_t frame[1024] = {};
    const uint32_t length = BuildVersionQuery(frame, sizeof frame);
    if (WriteSync(slot.slotIndex, frame, static_cast<int>(length)) == static_cast<int>(length))
        PollUntil([&] { return !slot.readPending; }, kCancelReadPolls * kCancelReadPollMs, kCancelReadPollMs);
}

USBResult CUSBMan::RegisterEvent(CUSBDeviceSlot& slot)
{
    const auto input = Driver::EventHandleBytes(m_slotEvents[slot.slotIndex].get());
    const int error = m_driver->IoControl(slot.handle, Driver::IOCTL_GENUSB_REGISTER_EVENT, input.data(),
                                          static_cast<uint32_t>(input.size()), nullptr, 0, nullptr);
    return error == Platform::kErrSuccess ? USBResult{} : USBResult{kUSBRegisterEventFailed, error};
}

USBResult CUSBMan::UnregisterEvent(CUSBDeviceSlot& slot)
{
    if (slot.handle == Driver::kInvalidHandle)
        return USBResult{};
    const auto input = Driver::EventHandleBytes(m_slotEvents[slot.slotIndex].get());
    const int error = m_driver->IoControl(slot.handle, Driver::IOCTL_GENUSB_UNREGISTER_EVENT, input.data(),
                                          static_cast<uint32_t>(input.size()), nullptr, 0, nullptr);
    return error == Platform::kErrSuccess ? USBResult{} : USBResult{kUSBUnregisterEventFailed, error};
}

bool CUSBMan::ReadAsync(int slotNumber, uint8_t* buffer, int length)
{
    CUSBDeviceSlot* slotPtr = SlotAt(slotNumber);
    if (!slotPtr || !slotPtr->IsOpen())
        throw XUSBException(USBResult{kUSBReadFailed, Platform::kErrInvalidHandle});
    CUSBDeviceSlot& slot = *slotPtr;
    if (slot.readPending)
        throw XUSBException(USBResult{kUSBReadAlreadyPending, 0});
    slot.readPending = true;
    const int error = m_driver->ReadAsync(slot.handle, buffer, static_cast<uint32_t>(length), &slot.readOverlapped);
    if (error == Platform::kErrSuccess || error == Platform::kErrIoPending)
        return true;
    slot.readPending = false;
    throw XUSBException(USBResult{kUSBReadFailed, error});
}

void CUSBMan::RearmRead(int slotNumber)
{
    CUSBDeviceSlot* slot = SlotAt(slotNumber);
    if (!slot || !slot->IsOpen() || slot->closing || slot->suspended)
        return;
    try {
        ReadAsync(slotNumber, slot->readBuffer.get(), CUSBDeviceSlot::kBufferSize);
    } catch (const XUSBException& e) {
        // The window procedure must not throw; the stream learns why its data stopped.
        if (IStreamCallback* callback = slot->callback.load())
            callback->OnStreamError(e.result);
    }
}

bool CUSBMan::WaitUntilWriteDone(CUSBDeviceSlot& slot, int timeoutMs)
{
    // Woken by the completion thread rather than polled: in a lockstep transfer the next
    // write often follows its predecessor's completion by microseconds.
    std::unique_lock<std::mutex> lock(m_writeDoneLock);
    return m_writeDone.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !slot.writePending; });
}

CUSBDeviceSlot& CUSBMan::ClaimWriteRecord(int slotNumber, int waitMs)
{
    CUSBDeviceSlot* slot = SlotAt(slotNumber);
    if (!slot || !slot->IsOpen())
        throw XUSBException(USBResult{kUSBWriteFailed, Platform::kErrInvalidHandle});
    // The write record is reused only once the completion thread has handed it back.
    if (!WaitUntilWriteDone(*slot, waitMs))
        throw XUSBException(USBResult{kUSBWriteFailed, Platform::kErrIoPending});
    slot->writePending = true;
    return *slot;
}

void CUSBMan::StartDriverWrite(CUSBDeviceSlot& slot, const uint8_t* data, int length)
{
    const int error =
        m_driver->WriteAsync(slot.handle, data, static_cast<uint32_t>(length), &slot.writeOverlapped);
    if (error == Platform::kErrSuccess || error == Platform::kErrIoPending)
        return;
    slot.writePending = false;
    throw XUSBException(USBResult{kUSBWriteFailed, error});
}

int CUSBMan::WriteAsync(int slotNumber, const uint8_t* data, int length, int context)
{
    CUSBDeviceSlot& slot = ClaimWriteRecord(slotNumber, kWriteAsyncWaitMs);
    slot.writeContext = context;
    const int id = NextWriteId();
    slot.writeId = id;
    StartDriverWrite(slot, data, length);
    return id;
}

int CUSBMan::WriteSync(int slotNumber, const uint8_t* data, int length)
{
    // A synchronous write holds the write record like an asynchronous one, so a write that
    // outlives the time-out keeps it until its completion has been handed back.
    CUSBDeviceSlot& slot = ClaimWriteRecord(slotNumber, kWriteSyncWaitForAsyncMs);
    slot.writeContext = 0;
    StartDriverWrite(slot, data, length);
    if (!WaitUntilWriteDone(slot, kWriteSyncTimeoutMs))
        throw XUSBException(USBResult{kUSBWriteFailed, Platform::kErrIoIncomplete});
    if (slot.writeError != Platform::kErrSuccess)
        throw XUSBException(USBResult{kUSBWriteFailed, slot.writeError});
    return static_cast<int>(slot.writeBytes);
}

void CUSBMan::OnPowerBroadcast(uintptr_t event)
{
    if (event == Platform::PBT_APMSUSPEND) {
        for (const auto& slot : m_slots)
            if (slot->IsOpen())
                slot->suspended = true;
    } else if (event == Platform::PBT_APMRESUMEAUTOMATIC) {
        for (const auto& slot : m_slots) {
            if (!slot->IsOpen() || !slot->suspended)
                continue;
            slot->suspended = false;
            // A read still outstanding from before the suspension delivers and re-arms itself.
            if (!slot->closing && !slot->readPending)
                RearmRead(slot->slotIndex);
        }
    }
}

int CUSBMan::NextWriteId()
{
    std::lock_guard<std::mutex> lock(s_writeIdLock);
    if (s_writeIdCounter >= kMaxWriteId)
        return 0;
    return s_writeIdCounter++;
}

std::string CUSBMan::GetErrorText(const USBResult& result)
{
    return USB::GetErrorText(result);
}

// ---------------------------------------------------------------------------------------------
// Transport threads

void CUSBMan::StartTransport()
{
    m_stopEvent = std::make_unique<Platform::CSyncEvent>(true, false);
    for (int i = 0; i < m_slotCount; ++i)
        m_slotEvents.push_back(std::make_unique<Platform::CSyncEvent>(false, false));
    m_completionPort = std::make_unique<Platform::CCompletionPort>();
    // Raising the threads' priority needs privileges on this platform; they run at normal priority.
    m_listener = std::thread([this] { EventListenerThread(); });
    m_completion = std::thread([this] { IOCompletionThread(); });
}

void CUSBMan::StopTransport()
{
    m_stopEvent->Set();
    m_listener.join();
    // Closing the port ends the completion thread's wait; a dispatch in progress runs to its end.
    m_completionPort->Close();
    m_completion.join();
}

void CUSBMan::EventListenerThread()
{
    std::vector<Platform::CSyncEvent*> events;
    events.push_back(m_stopEvent.get());
    for (const auto& event : m_slotEvents)
        events.push_back(event.get());
    for (;;) {
        int error = Platform::kErrSuccess;
        const int index = Platform::WaitForAny(events.data(), events.size(), Platform::kInfinite, &error);
        if (index == 0)
            break;
        if (index > 0 && index < static_cast<int>(events.size())) {
            ReadEventData(*m_slots[static_cast<size_t>(index - 1)]);
            continue;
        }
        m_factory->OnFactoryError(USBResult{kUSBWaitFailed, error});
        break;
    }
}

void CUSBMan::ReadEventData(CUSBDeviceSlot& slot)
{
    CSlotUse use(slot);
    if (slot.closing || !slot.IsOpen())
        return;
    IStreamCallback* callback = slot.callback.load();
    uint8_t record[Driver::kInterruptRecordSize];
    for (;;) {
        uint32_t bytes = 0;
        const int error = m_driver->IoControl(slot.handle, Driver::IOCTL_GENUSB_READ_EVENT_DATA, nullptr, 0,
                                              record, sizeof record, &bytes);
        if (error != Platform::kErrSuccess) {
            if (callback)
                callback->OnInterruptData(USBResult{kUSBInterruptFailed, error}, nullptr, 0);
            return;
        }
        if (bytes == 0)
            return;
        if (callback)
            callback->OnInterruptData(USBResult{}, record, Driver::kInterruptRecordSize);
    }
}

void CUSBMan::IOCompletionThread()
{
    for (;;) {
        Platform::CompletionPacket packet;
        const int result = m_completionPort->Get(&packet, Platform::kInfinite);
        if (result == Platform::kErrAbandonedWait)
            return;
        if (result != Platform::kErrSuccess || packet.key >= static_cast<uintptr_t>(m_slotCount))
            continue;
        CUSBDeviceSlot& slot = *m_slots[packet.key];
        if (packet.overlapped == &slot.readOverlapped) {
            OnReadComplete(slot, packet);
        } else if (packet.overlapped == &slot.writeOverlapped) {
            OnWriteComplete(slot, packet);
        } else {
            CSlotUse use(slot);
            if (!slot.closing)
                if (IStreamCallback* callback = slot.callback.load())
                    callback->OnStreamError(USBResult{kUSBNoMatchingOverlapped, 0});
        }
    }
}

void CUSBMan::OnReadComplete(CUSBDeviceSlot& slot, const Platform::CompletionPacket& packet)
{
    CSlotUse use(slot);
    slot.readPending = false;
    USBResult result;
    if (packet.error != Platform::kErrSuccess)
        result = slot.opening ? USBResult{kUSBSuccess, packet.error} : USBResult{kUSBReadFailed, packet.error};
    if (slot.closing || slot.suspended)
        return;
    IStreamCallback* callback = slot.callback.load();
    if (callback && packet.bytes > 0)
        callback->OnBulkData(result, slot.readBuffer.get(), static_cast<int>(packet.bytes));
    if (result.code == kUSBSuccess) {
        const int error = m_window->PostMessage(kRearmMessage, slot.slotIndex, 0);
        if (error != Platform::kErrSuccess && callback)
            callback->OnStreamError(USBResult{kUSBPostMessageFailed, error});
    }
}

void CUSBMan::OnWriteComplete(CUSBDeviceSlot& slot, const Platform::CompletionPacket& packet)
{
    CSlotUse use(slot);
    const USBResult result = packet.error == Platform::kErrSuccess ? USBResult{}
                                                                   : USBResult{kUSBWriteFailed, packet.error};
    if (!slot.closing)
        if (IStreamCallback* callback = slot.callback.load())
            callback->OnWriteDone(result, static_cast<int>(packet.bytes), slot.writeContext, slot.writeId);
    slot.writeError = packet.error;
    slot.writeBytes = packet.bytes;
    {
        std::lock_guard<std::mutex> lock(m_writeDoneLock);
        slot.writePending = false;
    }
    m_writeDone.notify_all();
}

}  // namespace Fenwix::USB
