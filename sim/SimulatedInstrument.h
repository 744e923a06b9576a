#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/SimOptions.h"

namespace Sim {

class CEventLog;
class CInstrument;
class CUsbBus;
class CUsbEmulation;

// A simulated instrument in the calling process: the instrument model behind an emulated
// USB device that unmodified libusb (in this process or in a client process started with
// GetEnvironment()) sees as a real one.
//
// The calling process must run under umockdev's preload (umockdev-wrapper, or
// EnsurePreloaded() at the top of main): umockdev sends its uevents through libudev in the
// sending process, and only under the preload do "add" and "remove" reach the clients.
//
// Threads: every public operation may be called from any thread; the USB requests are
// served on umockdev's own worker thread and on one timer thread of this object, so the
// caller never has to pump anything. None of the operations blocks longer than stated.
// Errors: the constructor throws std::runtime_error when the testbed cannot be set up (no
// preload, umockdev refuses the device); nothing else throws.
class CSimulatedInstrument {
public:
    // Builds the testbed and the instrument; with options.plugged (the default) the device
    // is on the bus when the constructor returns. Blocks for the setup only (milliseconds).
    explicit CSimulatedInstrument(const SimOptions& options = SimOptions());
    // A further instrument on the bus of `sameBus`, at the next port: a client of either sees
    // both (with the same serial number, only their ports tell them apart). The instruments may
    // go in any order.
    CSimulatedInstrument(const SimOptions& options, const CSimulatedInstrument& sameBus);
    // Unplugs (ending every pending transfer with -ESHUTDOWN); the last instrument on the bus
    // removes the testbed.
    ~CSimulatedInstrument();

    CSimulatedInstrument(const CSimulatedInstrument&) = delete;
    CSimulatedInstrument& operator=(const CSimulatedInstrument&) = delete;

    // True when this process runs under umockdev's preload.
    static bool InMockEnvironment();
    // When the process is not yet under the preload, re-executes /proc/self/exe with the same
    // arguments under it (LD_PRELOAD gains libumockdev-preload.so.0; ASAN_OPTIONS gains
    // verify_asan_link_order=0) and does not return; otherwise, or when the re-execution
    // fails (the constructor then throws), returns at once. Call it first in main(), before
    // any thread exists.
    static void EnsurePreloaded(int argc, char** argv);

    // Puts the device on the bus ("add" uevent) with the next device address. No effect
    // when already plugged.
    void Plug();
    // Takes the device off the bus: pending transfers end with -ESHUTDOWN, further requests
    // fail with ENODEV, then the "remove" uevent. No effect when not plugged.
    void Unplug();
    bool IsPlugged() const;
    // Restarts the instrument as a CReqReboot with this image type would (0 the OS, 4 the
    // update program): it leaves the bus, boots (checking its flash when asked for the OS)
    // and comes back after options.rebootTime with a new device address, faults permitting.
    void Reboot(ImageType mode);
    // Sends one interrupt record (the instrument's own ones: none) to the host by completing
    // its pending interrupt IN transfer; false when the host has none pending.
    bool SendInterruptRecord(const std::vector<std::uint8_t>& record);
    // The host's next `count` interrupt IN transfers (the pending one first) fail: with a
    // stall, which halts the endpoint until the host clears it, or with a transmission
    // error (-EPROTO). Each is logged as event=interrupt-fault.
    void FailInterruptTransfers(unsigned count, bool stall);
    // With the holdClearHalt fault: answers the clear-halt requests held so far (each logged
    // as event=clear-halt when answered).
    void AnswerHeldClearHalts();
    // Hands `bytes` to the host as one bulk IN frame, as if the instrument had sent them: an
    // answer left over from an earlier exchange, or garbage. Queued like every answer when
    // the host has no read pending; dropped when the device is off the bus.
    void SendRawFrame(const std::vector<std::uint8_t>& bytes);

    // The event log: one line per event, "event=<name> key=value ...", in order of
    // occurrence (see sim/README.md for every event and its keys).
    std::vector<std::string> Events() const;
    // Waits until an event line at index >= from starts with `prefix` (e.g. "event=plug"
    // or "event=boot mode=0"); returns its index, or -1 after `timeout`.
    int WaitForEvent(const std::string& prefix, std::chrono::milliseconds timeout,
                     std::size_t from = 0) const;

    // A copy of the whole flash area (erased bytes are FF).
    std::vector<std::uint8_t> Flash() const;
    // Sum16 (initial 0) of the whole flash area; reported at the end of instrument-sim.
    std::uint16_t FlashChecksum() const;
    // The faults asked for that wait for a request or a moment that never came (CInstrument::
    // UnusedFaults): "option=no-answer value=it:4:3".
    std::vector<std::string> UnusedFaults() const;
    // What the instrument runs now and the OS version/build it reports (vendor requests 2,
    // 4 and 5); 0xFFFF for version and build when its flash holds no valid OS.
    ImageType Mode() const;
    std::uint16_t OsVersion() const;
    std::uint16_t OsBuild() const;
    // The display: the last text and progress value the host sent (empty / -1 if none),
    // and whether the host holds it (between CReqBegin and CReqEnd).
    std::string DisplayText() const;
    int DisplayProgress() const;
    bool DisplayHeld() const;

    // What a client process needs to see this instrument: UMOCKDEV_DIR and LD_PRELOAD,
    // as name/value pairs (this process already has them).
    std::vector<std::pair<std::string, std::string>> GetEnvironment() const;
    // Current usbfs node ("/dev/bus/usb/001/005") and sysfs path of the device; they change
    // with every plug.
    std::string DevNode() const;
    std::string SysfsPath() const;
    std::uint16_t VendorId() const;
    std::uint16_t ProductId() const;

private:
    CSimulatedInstrument(const SimOptions& options, std::shared_ptr<CUsbBus> bus);

    std::unique_ptr<CEventLog> m_log;  // outlives the two parts below
    std::unique_ptr<CInstrument> m_instrument;
    std::unique_ptr<CUsbEmulation> m_usb;
};

}  // namespace Sim
