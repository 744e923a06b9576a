#pragma once
#include <memory>

#include "usb/USBDeviceInfo.h"
#include "usb/EventHandlerEx.h"
#include "usb/IFactoryCallback.h"

namespace Fenwix::USB {

class CStreamDuplex;
class CUSBMan;

// Creates and owns the USB manager, turns its device notifications into events for its
// target (the window), and creates streams. At most one factory per process.
//
// Threads: built, used and destroyed on the GUI thread; OnFactoryError may also run on the
// event-listener thread, where it only posts. Streams, and the port that owns them, must be
// destroyed before the factory.
class CFactory : public CEventHandlerEx, public IFactoryCallback
{
public:
    // Creates the manager (20 slots, the transport threads) and schedules the first device
    // scan 250 ms later. sink is not owned and must outlive the factory.
    CFactory(wxEvtHandler* sink, int id);
    ~CFactory() override;

    CFactory(const CFactory&) = delete;
    CFactory& operator=(const CFactory&) = delete;

    // The process-wide factory while one lives, else null.
    static CFactory* Get();

    // A stream on the device of the lowest slot that matches filter and is neither in use nor
    // open (any slot of the manager);
    // otherwise a waiting stream, or null when noWait. Never throws: a failed open is posted
    // by the stream as EVT_USB_STREAM_ERROR.
    std::unique_ptr<CStreamDuplex> CreateStream(const USBDeviceFilter& filter, wxEvtHandler* sink,
                                                int id, bool noWait);
    // Marks the device of slot as claimed so that CreateStream passes it over.
    void SetDeviceInUse(int slot);

    CUSBMan* GetManager() const { return m_manager.get(); }

    void OnDeviceAdded(int slot) override;
    void OnDeviceRemoved(int slot) override;
    void OnFactoryError(const USBResult& result) override;
    void OnDeviceUnusable(int slot, const USBResult& result) override;

private:
    std::unique_ptr<CUSBMan> m_manager;
};

}  // namespace Fenwix::USB
