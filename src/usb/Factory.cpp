#include "usb/Factory.h"

#include "usb/StreamDuplex.h"
#include "usb/USBEventTypes.h"
#include "usb/USBMan.h"

namespace Fenwix::USB {

namespace {
constexpr int kSlotCount = 20;
CFactory* s_factory = nullptr;
}  // namespace

CFactory::CFactory(wxEvtHandler* sink, int id) : CEventHandlerEx(id)
{
    SetTarget(sink);
    s_factory = this;
    m_manager = std::make_unique<CUSBMan>(this, kSlotCount);
    m_manager->ScheduleScan();
}

CFactory::~CFactory()
{
    // The manager's threads may still report to this object until they have stopped.
    m_manager.reset();
    s_factory = nullptr;
}

CFactory* CFactory::Get()
{
    return s_factory;
}

std::unique_ptr<CStreamDuplex> CFactory::CreateStream(const USBDeviceFilter& filter, wxEvtHandler* sink,
                                                      int id, bool noWait)
{
    // Every slot, not only those below the number of known devices: a device keeps its slot
    // when others leave, so the one left of two may sit in slot 1 while only one is known.
    for (int slot = 0; slot < m_manager->GetSlotCount(); ++slot) {
        const CUSBDeviceInfo* info = m_manager->GetDeviceInfo(slot);
        if (info && info->Matches(filter) && !info->IsInUse() && !m_manager->IsPortOpen(info->GetSlotIndex()))
            return std::make_unique<CStreamDuplex>(this, info->GetSlotIndex(), sink, id);
    }
    if (noWait)
        return nullptr;
    return std::make_unique<CStreamDuplex>(this, filter, sink, id);
}

void CFactory::SetDeviceInUse(int slot)
{
    m_manager->SetDeviceInUse(slot, true);
}

void CFactory::OnDeviceAdded(int slot)
{
    CEvent event(EVT_USB_DEVICE_ADDED, static_cast<uint8_t>(slot));
    PostEvent(event);
}

void CFactory::OnDeviceRemoved(int slot)
{
    CEvent event(EVT_USB_DEVICE_REMOVED, static_cast<uint8_t>(slot));
    PostEvent(event);
}

void CFactory::OnDeviceUnusable(int slot, const USBResult& result)
{
    CResultEvent event(EVT_USB_DEVICE_UNUSABLE, static_cast<uint8_t>(slot), nullptr, result);
    PostEvent(event);
}

void CFactory::OnFactoryError(const USBResult& result)
{
    CEvent event(EVT_USB_FACTORY_ERROR, CStreamDuplex::kNoSlot, nullptr, GetErrorText(result));
    PostEvent(event);
}

}  // namespace Fenwix::USB
