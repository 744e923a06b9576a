#pragma once
#include <atomic>
#include <cstdint>

#include "usb/USBDeviceInfo.h"
#include "usb/EventHandlerEx.h"
#include "usb/IStreamCallback.h"
#include "usb/USBEventTypes.h"

namespace Fenwix::USB {

class CFactory;
class CUSBMan;

// One duplex connection to one device slot of the USB manager. It opens its slot, forwards
// writes to the manager and turns the slot's results into events for its target (the port).
// While it has no device it waits for an added device that matches its filter and opens it.
//
// Threads: built, used and destroyed on the GUI thread. The IStreamCallback operations run on
// the transport threads (see IStreamCallback) and only post events. Destruction closes the
// slot, and the manager's ClosePort returns only once no transport thread is, or will be,
// inside a callback of this stream.
class CStreamDuplex : public CEventHandlerEx, public IStreamCallback
{
public:
    static constexpr uint8_t kNoSlot = 255;

    // Opens slot at once; posts EVT_USB_STREAM_OPENED, or EVT_USB_STREAM_ERROR when the open
    // fails (the stream then keeps the slot number, unopened). factory must outlive the stream.
    // Once the device has left, the stream waits for one of its product id and port kind, with
    // its serial number, in the same USB port (port chain).
    CStreamDuplex(CFactory* factory, uint8_t slot, wxEvtHandler* sink, int id);
    // Waits for a device that matches filter, and then as above. Posts nothing.
    CStreamDuplex(CFactory* factory, const USBDeviceFilter& filter, wxEvtHandler* sink, int id);
    ~CStreamDuplex() override;

    CStreamDuplex(const CStreamDuplex&) = delete;
    CStreamDuplex& operator=(const CStreamDuplex&) = delete;

    uint8_t GetSlot() const { return m_slot; }
    bool IsOpen() const;
    // Null while waiting; valid until the device of the slot leaves.
    const CUSBDeviceInfo* GetDeviceInfo() const;

    // GUI thread; blocks until written (at most about 5 s). Returns the bytes written.
    // Throws XUSBException {8, e}; a waiting stream has no device and refuses with {8, kErrDeviceGone}.
    int WriteSync(const uint8_t* data, int length);
    // GUI thread; starts a write and returns its id; the completion comes back as
    // EVT_USB_WRITE_DONE with the same context and id. Throws as WriteSync.
    int WriteAsync(const uint8_t* data, int length, int context);

    void OnInterruptData(const USBResult& result, const uint8_t* data, int length) override;
    void OnBulkData(const USBResult& result, const uint8_t* data, int length) override;
    void OnWriteDone(const USBResult& result, int bytesWritten, int context, int writeId) override;
    void OnStreamError(const USBResult& result) override;
    void OnDisconnected() override;

private:
    void OnDeviceAddedEvent(CEvent& event);
    void OpenSlot();
    void KeepToDevice(const CUSBDeviceInfo& info);
    void PostIO(wxEventType type, const USBResult& result, const uint8_t* data, int length,
                int context, int writeId);
    void PostResult(const USBResult& result);
    void RefuseWithoutDevice() const;

    CFactory* m_factory;             // not owned; outlives the stream
    std::atomic<uint8_t> m_slot;     // GUI thread writes; transport threads read when posting
    CUSBMan* m_manager;              // not owned; the factory's
    USBDeviceFilter m_filter;

    wxDECLARE_EVENT_TABLE();
};

}  // namespace Fenwix::USB
