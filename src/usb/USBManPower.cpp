// Suspend and resume: logind's PrepareForSleep, posted to the hidden window as
// WM_POWERBROADCAST, stops delivery on every open slot and restarts reading after resume.
//
// Threads: GUI thread only. The power notifier's GLib thread only posts to the window; the
// completion thread reads `suspended` and delivers nothing while it is set.
#include "usb/USBMan.h"

#include "platform/MessageWindow.h"

namespace Fenwix::USB {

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

bool CUSBMan::IsSuspended(int slot) const
{
    const CUSBDeviceSlot* s = SlotAt(slot);
    return s && s->IsOpen() && s->suspended;
}

}  // namespace Fenwix::USB
