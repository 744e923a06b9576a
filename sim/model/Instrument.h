#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/MsgBase.h"
#include "sim/SimOptions.h"
#include "sim/model/Display.h"
#include "sim/model/EventLog.h"
#include "sim/model/Flash.h"
#include "sim/model/IInstrumentModel.h"

namespace Sim {

class CSimPort;
class CCtrlServer;
class CITServer;
class CUIServer;
class IInstrumentHost;

// A USB SETUP packet (the 16-bit fields already in host order).
struct SetupPacket {
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;

    // From the 8 bytes of the wire form (16-bit fields little-endian).
    static SetupPacket FromBytes(const std::uint8_t* raw);
};

// The instrument's side of every exchange, without any USB: frames in, frames out through
// IInstrumentHost, control requests answered from its descriptors and vendor requests, a
// flash area, two firmware modes and a display.
//
// Thread-safe: every public operation takes the model's lock, so the USB emulation's
// threads and the test thread may call in at any time. Calls out to the host are made with
// the lock held (see IInstrumentHost). Bad input never throws: a frame that fails the frame
// check is logged (event=bad-frame) and dropped, an unknown control request stalls.
class CInstrument : public IInstrumentModel {
public:
    // log: not owned, outlives the instrument.
    CInstrument(const SimOptions& options, CEventLog& log);
    ~CInstrument();
    CInstrument(const CInstrument&) = delete;
    CInstrument& operator=(const CInstrument&) = delete;

    // host: not owned; null detaches (answers are then dropped).
    void SetHost(IInstrumentHost* host) override;

    // One frame the host wrote (one bulk OUT receive). False when the instrument refuses it
    // with a stall (the stallOut fault): the frame is not taken.
    bool HandleFrame(const std::uint8_t* data, std::size_t length) override;
    // One control transfer. For an IN request `out` receives the data stage (at most
    // setup.length bytes); false means the request is not supported (the endpoint stalls).
    bool HandleControl(const SetupPacket& setup, std::vector<std::uint8_t>& out);
    ControlResult Control(const SetupPacket& setup, std::vector<std::uint8_t>& out) override
    {
        return HandleControl(setup, out) ? ControlResult::Answered : ControlResult::Stalled;
    }

    // Restarts as CReqReboot with this image type would.
    void Reboot(ImageType mode);
    // The host's part of a reboot: the instrument boots now (checking its flash when the
    // OS was asked for) and is about to come back on the bus.
    void FinishReboot() override;

    ImageType Mode() const;
    std::uint16_t OsVersion() const;
    std::uint16_t OsBuild() const;
    std::vector<std::uint8_t> FlashCopy() const;
    std::uint16_t FlashChecksum() const;
    // The faults that wait for a request or a moment of the update (SimFaults: those that name
    // a request, the refusals, --stay-in-os, --no-return, --wrong-version) and never struck, as
    // instrument-sim's option and value: "option=no-answer value=it:4:3".
    std::vector<std::string> UnusedFaults() const;
    std::string DisplayText() const;
    int DisplayProgress() const;
    bool DisplayHeld() const;
    const SimOptions& GetOptions() const { return m_options; }
    std::uint16_t VendorId() const override;
    std::uint16_t ProductId() const override;
    std::string SerialNumber() const override { return m_options.serialNumber; }
    // The largest message the running program accepts: the buffer its receives fill.
    std::uint32_t MessageSize() const override;
    // Device + configuration descriptors, as the sysfs "descriptors" attribute holds them.
    std::vector<std::uint8_t> SysfsDescriptors() const override;

    // --- used by the protocol servers during a dispatch (lock held) ---------------------
    // Builds the message in the transmit buffer and sends it through the protocol.
    void Answer(Quorl::Port::CMsgBase& message);
    void EmitFrame(const std::uint8_t* data, std::size_t length);
    CFlash& Flash() { return m_flash; }
    CDisplay& Display() { return m_display; }
    CEventLog& Log() { return m_log; }
    ImageType RunningMode() const { return m_mode; }
    std::uint16_t ReportedOsVersion() const;
    std::uint16_t ReportedOsBuild() const;
    bool HasOs() const { return m_os.valid; }
    // The largest message that the program running now accepts.
    std::uint32_t CurrentMessageSize() const;
    void RequestReboot(ImageType mode);
    // The faults UnusedFaults knows, each noted by Struck when it takes effect.
    enum class Trigger {
        NoAnswer, BadCrc, UnplugOn, StallOut, StallIn, StrayVersionSpec,
        RefuseErase, RefuseBegin, RefuseData, RefuseEnd, StayInOs, NoReturn, WrongVersion,
        Count
    };
    void Struck(Trigger fault) { m_struck.set(static_cast<std::size_t>(fault)); }

private:
    void BootLocked(ImageType requested, bool afterReboot);
    void RegisterProtocols();
    bool Matches(const MessageMatch& match, std::uint32_t protocol, std::uint32_t message,
                 std::uint32_t occurrence) const;

    mutable std::mutex m_mutex;
    SimOptions m_options;
    CEventLog& m_log;
    IInstrumentHost* m_host = nullptr;  // not owned
    CFlash m_flash;
    CDisplay m_display;
    std::vector<std::uint8_t> m_tx;  // transmit buffer of the servers
    ImageType m_mode = ImageType::Os;
    struct {
        bool valid = false;
        std::uint16_t version = 0xFFFF;
        std::uint16_t build = 0xFFFF;
    } m_os;                       // what the last boot found in flash
    bool m_wrongVersion = false;  // the fault is active for this boot
    ImageType m_pendingBoot = ImageType::Os;
    unsigned m_reboots = 0;
    bool m_offBus = false;       // left the bus (rebooting, or gone for good): frames are not taken
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> m_seen;  // request counts
    // Fault decisions for the frame being dispatched.
    bool m_dropAnswer = false;
    bool m_corruptAnswer = false;
    bool m_stallAnswer = false;
    std::bitset<static_cast<std::size_t>(Trigger::Count)> m_struck;  // faults that took effect

    std::unique_ptr<CSimPort> m_port;
    std::unique_ptr<CCtrlServer> m_ctrl;
    std::unique_ptr<CITServer> m_it;
    std::unique_ptr<CUIServer> m_ui;
};

}  // namespace Sim
