// The manager's life cycle, its hidden window and the slot queries.
//
// Threads: construction, destruction, OnMessage (the window procedure) and the slot queries
// run on the GUI thread; Get and NextWriteId on any thread (a static pointer set once, the
// write-id counter's own lock).
#include "usb/USBMan.h"

#include <mutex>
#include <stdexcept>

#include "usb/IStreamCallback.h"

namespace Fenwix::USB {

namespace {

CUSBMan* s_manager = nullptr;

std::mutex s_writeIdLock;
int s_writeIdCounter = 0;

// One below the largest 32-bit int, so the increment in NextWriteId cannot overflow.
constexpr int kMaxWriteId = 2147483646;

}  // namespace

CUSBMan::CUSBMan(IFactoryCallback* factory, int slotCount)
    : m_factory(factory), m_slotCount(slotCount)
{
    // The slots plus one more must fit the wait limit; if that were 64, 63 slots would pass and 64
    // would throw.
    if (slotCount < 1 || slotCount + 1 > static_cast<int>(Platform::kMaxWaitObjects))
        throw std::invalid_argument("CUSBMan: slot count out of range");
    for (int i = 0; i < slotCount; ++i)
        m_slots.push_back(std::make_unique<CUSBDeviceSlot>(static_cast<uint8_t>(i)));
    m_driver = std::make_unique<Driver::CInstrumentDriver>();
    m_window = std::make_unique<Platform::CMessageWindow>("USBEventWindow", static_cast<Platform::IMessageHandler*>(this));
    StartTransport();
    // Posting defers the scan to OnMessage on the GUI thread. The window has to exist first, since
    // the lambda posts through it.
    m_driver->SetDeviceChangeCallback([this](Driver::DeviceChange) {
        m_window->PostMessage(Platform::WM_DEVICECHANGE, 0, 0);
    });
    // Suspend and resume share one message; wParam tells them apart when OnMessage hands it to
    // OnPowerBroadcast.
    m_power = std::make_unique<Platform::CPowerNotifier>([this](bool suspending) {
        m_window->PostMessage(Platform::WM_POWERBROADCAST,
                              suspending ? Platform::PBT_APMSUSPEND : Platform::PBT_APMRESUMEAUTOMATIC, 0);
    });
    // Set last, so Get does not return a manager whose constructor is still running or has thrown.
    s_manager = this;
}

CUSBMan::~CUSBMan()
{
    Stop();
    // Nothing may post to the window once it is gone.
    m_power.reset();
    m_driver->SetDeviceChangeCallback({});
    // Comes before the slots are freed, because the transport threads use their fields and
    // buffers.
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

long CUSBMan::OnMessage(unsigned message, uintptr_t wParam, intptr_t)
{
    switch (message) {
    case Platform::WM_DEVICECHANGE:
        ScheduleScan();
        return 1;
    case Platform::WM_POWERBROADCAST:
        OnPowerBroadcast(wParam);
        return 1;
    // Here wParam carries a slot number, not a system event code.
    case kRearmMessage:
        RearmRead(static_cast<int>(wParam));
        return 1;
    default:
        return 0;
    }
}

CUSBDeviceSlot* CUSBMan::SlotAt(int slot) const
{
    // The slot queries rely on this range check: with 8 slots, -1, 8 and 255 (a stream without a
    // slot) all give null.
    return slot >= 0 && slot < m_slotCount ? m_slots[static_cast<size_t>(slot)].get() : nullptr;
}

int CUSBMan::GetDeviceCount() const
{
    return m_known.Count();
}

CUSBDeviceInfo* CUSBMan::GetDeviceInfo(int slot) const
{
    const CUSBDeviceSlot* s = SlotAt(slot);
    // Null means either a bad index or a free slot, whose record is empty.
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
    // The path decides, not the open flag, so a device that could not be opened still occupies its
    // slot.
    return s && !s->devicePath.empty();
}

std::string CUSBMan::GetDevicePath(int slot) const
{
    const CUSBDeviceSlot* s = SlotAt(slot);
    return s ? s->devicePath : std::string();
}

bool CUSBMan::IsPortOpen(int slot) const
{
    const CUSBDeviceSlot* s = SlotAt(slot);
    return s && s->IsOpen();
}

bool CUSBMan::IsOpenedBy(int slot, const IStreamCallback* callback) const
{
    const CUSBDeviceSlot* s = SlotAt(slot);
    // A stream being destroyed asks this before ClosePort, so it does not close a slot that
    // another stream has opened since.
    return s && s->callback.load() == callback;
}

int CUSBMan::NextWriteId()
{
    std::lock_guard<std::mutex> lock(s_writeIdLock);
    // Tested before the increment: the last id counted out is 2147483645, then the counter stays
    // at 2147483646 and each further call returns 0.
    if (s_writeIdCounter >= kMaxWriteId)
        return 0;
    return s_writeIdCounter++;
}

std::string CUSBMan::GetErrorText(const USBResult& result)
{
    return USB::GetErrorText(result);
}

}  // namespace Fenwix::USB
