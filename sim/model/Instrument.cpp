/*
 * Plays the instrument behind its USB pipes: it boots into the OS or the update program, takes
 * frames and control requests, and injects the configured faults. HandleFrame decides which faults
 * apply and passes the frame to the port; a server's reply is built by Answer in the one transmit
 * buffer, and EmitFrame drops, stalls, corrupts or sends it. A reboot has two halves:
 * RequestReboot leaves the bus, and FinishReboot boots the pending mode. Outside entry points that
 * touch changing state take m_mutex, which is not recursive, so code running inside a dispatch
 * must use the functions that do not lock.
 */
#include "sim/model/Instrument.h"

#include <algorithm>
#include <cstdio>

#include "core/Checksum.h"
#include "core/MsgBuffer.h"
#include "osimage/OsImageBuilder.h"
#include "sim/model/BootCheck.h"
#include "sim/model/CtrlServer.h"
#include "sim/model/Descriptors.h"
#include "sim/model/IInstrumentHost.h"
#include "sim/model/ITServer.h"
#include "sim/model/SimPort.h"
#include "sim/model/UIServer.h"

#ifndef SIM_VENDOR_ID
// Used only when the build does not define an id of its own.
#define SIM_VENDOR_ID 0xF0CA
#endif

namespace Sim {

namespace {

// Payload of the OS that a fresh instrument carries: small, so creating one is quick.
constexpr std::uint32_t kInitialPayload = 16 * 1024;

// Answers of the vendor requests that carry fixed values.
constexpr std::uint16_t kRequest0Value = 0x0001;
constexpr std::uint16_t kRequest1Value = 0x0002;
constexpr std::uint16_t kBuildKindRelease = 0;
constexpr std::uint16_t kPortKindMain = 0;
const char* const kInterfaceText = "Vell Karsto HX main processor";

// bmRequestType values of the vendor requests: IN to the device, IN to the interface.
constexpr std::uint8_t kVendorDeviceIn = 0xC0;
constexpr std::uint8_t kVendorInterfaceIn = 0xC1;
// Only the direction bit is set: zero type bits (0x60) mean a standard request and zero recipient
// bits mean the device.
constexpr std::uint8_t kStandardDeviceIn = 0x80;
constexpr std::uint8_t kGetStatus = 0;
constexpr std::uint8_t kGetDescriptor = 6;

// Appends the low bytes first, so 0x1234 with bytes = 2 gives 34 12. bytes must not exceed 4, or
// the shift would reach the width of the value.
void PutLe(std::vector<std::uint8_t>& out, std::uint32_t value, unsigned bytes)
{
    for (unsigned i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Every mode other than Os is logged as 4.
const char* ModeName(ImageType mode)
{
    return mode == ImageType::Os ? "0" : "4";
}

}  // namespace

// raw must hold the 8 bytes of a USB setup stage, whose 16-bit fields are little-endian. The bytes
// 80 06 00 01 00 00 12 00 become request 6 with value 0x0100, index 0 and length 18.
SetupPacket SetupPacket::FromBytes(const std::uint8_t* raw)
{
    SetupPacket setup;
    setup.requestType = raw[0];
    setup.request = raw[1];
    setup.value = static_cast<std::uint16_t>(raw[2] | raw[3] << 8);
    setup.index = static_cast<std::uint16_t>(raw[4] | raw[5] << 8);
    setup.length = static_cast<std::uint16_t>(raw[6] | raw[7] << 8);
    return setup;
}

// The transmit buffer is sized once for the larger of both programs' messages, so changing mode
// never outgrows it: sizes 4096 and 0 give 4160 bytes. The port is created before the servers
// because each of them is handed its pointer.
CInstrument::CInstrument(const SimOptions& options, CEventLog& log)
    : m_options(options),
      m_log(log),
      m_flash(options.flashAddress, options.flashSize, options.blockSize),
      m_tx(std::max({options.messageSize, options.updaterMessageSize, 1024u}) + 64),
      m_port(std::make_unique<CSimPort>(*this)),
      m_ctrl(std::make_unique<CCtrlServer>(m_port.get(), *this)),
      m_it(std::make_unique<CITServer>(m_port.get(), *this)),
      m_ui(std::make_unique<CUIServer>(m_port.get(), *this))
{
    if (!options.initialFlashBlank) {
        const std::vector<std::uint8_t> image =
            OsImage::COsImageBuilder::Build(options.osVersion, options.osBuild, kInitialPayload, 1);
        // The area is still all FF here, so programming stores the image exactly; an image larger
        // than the flash is cut to fit.
        m_flash.Program(0, image.data(), static_cast<std::uint32_t>(std::min<std::size_t>(image.size(), m_flash.GetSize())));
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // afterReboot is false, which keeps the faults meant for a restart from acting on the first
    // boot.
    BootLocked(options.initialMode, false);
}

CInstrument::~CInstrument()
{
    // The servers unregister nothing: the port dies with them.
}

// Frames go out under the same lock, so no call into the previous host is still running once this
// returns. For the same reason a host must not call it from inside its own callbacks.
void CInstrument::SetHost(IInstrumentHost* host)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_host = host;
}

std::uint16_t CInstrument::VendorId() const
{
    return static_cast<std::uint16_t>(SIM_VENDOR_ID);
}

// The update-only servers are taken off first, so that going from the update program back to the
// OS leaves just the control protocol. With noDisplay the UI protocol stays unregistered even in
// the update program.
void CInstrument::RegisterProtocols()
{
    m_port->Unregister(m_it.get());
    m_port->Unregister(m_ui.get());
    m_port->Register(m_ctrl.get());
    if (m_mode == ImageType::UpdateProgram) {
        m_port->Register(m_it.get());
        if (!m_options.faults.noDisplay)
            m_port->Register(m_ui.get());
    }
}

// Works out the mode that really starts, then resets what a boot forgets. Asking for the OS with
// an invalid image gives the update program; asking for the update program gives it, unless the
// stay-in-OS fault applies, which needs a valid image to stay in. The caller holds m_mutex.
void CInstrument::BootLocked(ImageType requested, bool afterReboot)
{
    const BootImage image = CheckBootImage(m_flash.Bytes().data(), m_flash.GetSize());
    m_os.valid = image.valid;
    m_os.version = image.version;
    m_os.build = image.build;
    m_mode = requested;
    if (requested == ImageType::Os && !image.valid)
        m_mode = ImageType::UpdateProgram;  // a damaged OS leaves the loader in its update program
    if (afterReboot && requested == ImageType::UpdateProgram && m_options.faults.stayInOsAfterReboot && image.valid) {
        m_mode = ImageType::Os;
        Struck(Trigger::StayInOs);
    }
    // Recomputed at every boot, so the false version lasts only while that OS runs.
    m_wrongVersion = afterReboot && m_mode == ImageType::Os && m_options.faults.wrongVersionAfterRestart;
    if (m_wrongVersion)
        Struck(Trigger::WrongVersion);
    m_it->Reset();
    m_display.End();
    // Needs the final m_mode, so it must come after the fault decisions above.
    RegisterProtocols();

    std::string line = std::string("event=boot mode=") + ModeName(m_mode) + " requested=" + ModeName(requested) +
                       " image=" + (image.valid ? "valid" : image.reason);
    // Uses the reported values, so a faked version appears in the log just as the host sees it.
    if (image.valid)
        line += " version=" + std::to_string(ReportedOsVersion()) + " build=" + std::to_string(ReportedOsBuild());
    m_log.Add(line);
}

// 0xFFFF stands for no valid OS. Under the wrong-version fault a stored version 7 is reported as
// 8. The caller holds the lock.
std::uint16_t CInstrument::ReportedOsVersion() const
{
    if (!m_os.valid)
        return 0xFFFF;
    return m_wrongVersion ? static_cast<std::uint16_t>(m_os.version + 1) : m_os.version;
}

std::uint16_t CInstrument::ProductId() const
{
    return Usb::kProductId;
}

std::uint32_t CInstrument::MessageSize() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return CurrentMessageSize();
}

// Does not lock, because servers call it during a dispatch; MessageSize is the locking form. An
// updaterMessageSize of 0 means the update program uses the same size as the OS.
std::uint32_t CInstrument::CurrentMessageSize() const
{
    if (m_mode == ImageType::UpdateProgram && m_options.updaterMessageSize != 0)
        return m_options.updaterMessageSize;
    return m_options.messageSize;
}

std::uint16_t CInstrument::ReportedOsBuild() const
{
    return m_os.valid ? m_os.build : 0xFFFF;
}

// Occurrences count from 1; a match with occurrence 0 fits every one, while 3 fits the third such
// request alone.
bool CInstrument::Matches(const MessageMatch& match, std::uint32_t protocol, std::uint32_t message,
                          std::uint32_t occurrence) const
{
    return match.Enabled() && match.protocol == protocol && match.message == message &&
           (match.occurrence == 0 || match.occurrence == occurrence);
}

// Returns false only for the injected OUT stall. Ignored, oversized and malformed frames return
// true, since the endpoint did take their bytes, and show up only in the log.
bool CInstrument::HandleFrame(const std::uint8_t* data, std::size_t length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_offBus) {
        m_log.Add("event=frame-ignored reason=off-bus length=" + std::to_string(length));
        return true;
    }
    // A real instrument's receive buffer holds one message of its size; a longer one overruns it.
    if (length > CurrentMessageSize()) {
        m_log.Add("event=frame-too-long length=" + std::to_string(length) +
                  " limit=" + std::to_string(CurrentMessageSize()));
        return true;
    }
    // The frame check rejects what no header could describe; peek at the header only when
    // it is there, for the fault decisions.
    std::uint32_t protocol = 0xFFFFFFFFu;
    std::uint32_t message = 0xFFFFFFFFu;
    // Peek counts in bits: the protocol is the 32-bit field at byte 4 and the message id the one
    // at byte 12. A shorter frame keeps the all-ones values and so falls to the shared counter.
    if (length >= Quorl::Port::CPortUSBBase::kMinFrameSize) {
        Quorl::CMsgBuffer peek(data, 16 * 8);
        protocol = peek.Peek(32, 32);
        message = peek.Peek(96, 32);
    }
    // Counted per request the protocols know; anything else shares one counter, so that
    // garbage cannot grow the table.
    const bool known = protocol < Quorl::Port::CPortBase::kProtocolSlots && message < 32;
    // A new entry starts at 0, so the first request gets occurrence 1. Frames that a fault then
    // swallows have been counted as well, but those ignored off the bus or for their length have
    // not. BootLocked leaves the counts alone, so they run on across reboots.
    const std::uint32_t occurrence = ++m_seen[known ? std::make_pair(protocol, message)
                                                    : std::make_pair(0xFFFFFFFFu, 0xFFFFFFFFu)];
    const SimFaults& faults = m_options.faults;
    // Unplug and OUT stall return before dispatch, so the request has no effect on the instrument,
    // and later faults set for the same request are not reached.
    if (Matches(faults.unplugOn, protocol, message, occurrence)) {
        Struck(Trigger::UnplugOn);
        m_log.Add("event=fault-unplug protocol=" + std::to_string(protocol) + " message=" + std::to_string(message));
        m_offBus = true;  // for good: FinishReboot never comes
        if (m_host)
            m_host->LeaveBus(false);
        return true;
    }
    if (Matches(faults.stallOut, protocol, message, occurrence)) {
        Struck(Trigger::StallOut);
        m_log.Add("event=fault-stall endpoint=out protocol=" + std::to_string(protocol) +
                  " message=" + std::to_string(message));
        return false;
    }
    // Sent before the answer flags are set, so the extra reply goes out intact and ahead of the
    // real answer, even when that one is to be dropped or corrupted.
    if (Matches(faults.strayVersionSpecOn, protocol, message, occurrence)) {
        Struck(Trigger::StrayVersionSpec);
        m_log.Add("event=fault-stray-reply");
        Quorl::Protocol::Ctrl::CRpyVersionSpec stray(m_ctrl.get());
        stray.result = 0;
        stray.version = m_options.updaterVersion;
        stray.build = m_options.updaterBuild;
        Answer(stray);
    }
    // These flags reach EmitFrame while the port dispatches this frame, and are cleared afterwards
    // so that they cannot touch the answer to another request.
    m_dropAnswer = Matches(faults.noAnswer, protocol, message, occurrence);
    m_corruptAnswer = Matches(faults.badCrc, protocol, message, occurrence);
    m_stallAnswer = Matches(faults.stallIn, protocol, message, occurrence);
    for (const auto& [matched, fault] : {std::pair{m_dropAnswer, Trigger::NoAnswer}, std::pair{m_corruptAnswer, Trigger::BadCrc},
                                         std::pair{m_stallAnswer, Trigger::StallIn}})
        if (matched)
            Struck(fault);

    // Data requests are left out because CITServer logs each of them with its index.
    if (!(protocol == kProtocolIT && message == Quorl::Protocol::IT::CReqXfrData::kId))
        m_log.Add("event=request protocol=" + std::to_string(protocol) + " message=" + std::to_string(message) +
                  " length=" + std::to_string(length));
    // The buffer length is in bits. The cap keeps the product within 32 bits: 0x1FFFFFFF * 8 is
    // 0xFFFFFFF8, while one byte more would wrap to 0.
    Quorl::CMsgBuffer buffer(data, static_cast<std::uint32_t>(std::min<std::size_t>(length, 0x1FFFFFFF)) * 8);
    const std::int32_t error = m_port->Receive(buffer);
    if (error != 0)
        m_log.Add("event=bad-frame error=" + std::to_string(error) + " length=" + std::to_string(length));
    m_dropAnswer = false;
    m_corruptAnswer = false;
    m_stallAnswer = false;
    return true;
}

// Every answer reuses m_tx from its start, so the caller must hold the lock and a message must be
// sent before the next is written.
void CInstrument::Answer(Quorl::Port::CMsgBase& message)
{
    Quorl::CMsgBuffer buffer(m_tx.data(), static_cast<std::uint32_t>(m_tx.size()) * 8);
    message.Write(buffer);
    m_port->Send(nullptr, buffer);
}

// When several faults match one request, dropping wins over stalling, and stalling over a bad CRC.
// A dropped answer is logged even with no host attached; the other two need a host.
void CInstrument::EmitFrame(const std::uint8_t* data, std::size_t length)
{
    if (m_dropAnswer) {
        m_log.Add("event=fault-no-answer");
        return;
    }
    if (!m_host)
        return;
    if (m_stallAnswer) {
        m_log.Add("event=fault-stall endpoint=in");
        m_host->StallIn();
        return;
    }
    if (m_corruptAnswer && length > 0) {
        // The transmit buffer is ours: flip the CRC's last byte in place.
        std::uint8_t* last = m_tx.data() + (length - 1);
        // SendFrame reads through data, so the flip reaches the host only when data is m_tx
        // itself. A last byte of 3C goes out as C3.
        if (data == m_tx.data())
            *last ^= 0xFF;
        m_log.Add("event=fault-bad-crc");
    }
    m_host->SendFrame(data, length);
}

// Builds the whole reply in out and cuts it at the end; false means the request is not supported.
// Descriptors are made afresh from the options on each call.
bool CInstrument::HandleControl(const SetupPacket& setup, std::vector<std::uint8_t>& out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    out.clear();
    if (setup.requestType == kStandardDeviceIn && setup.request == kGetStatus) {
        PutLe(out, 0, 2);  // bus powered, no remote wakeup
    } else if (setup.requestType == kStandardDeviceIn && setup.request == kGetDescriptor) {
        // wValue carries the descriptor type in its high byte and the index in its low byte:
        // 0x0302 asks for string 2, the product name.
        const std::uint8_t type = static_cast<std::uint8_t>(setup.value >> 8);
        const std::uint8_t index = static_cast<std::uint8_t>(setup.value & 0xFF);
        if (type == 1)
            out = DeviceDescriptor(VendorId());
        else if (type == 2 && index == 0)
            out = ConfigurationDescriptor(m_options.bulkPacketSize);
        else if (type == 3 && index == 0)
            out = LanguageDescriptor();
        else if (type == 3 && index == Usb::kManufacturerIndex)
            out = StringDescriptor(Usb::kManufacturer);
        else if (type == 3 && index == Usb::kProductIndex)
            out = StringDescriptor(m_options.product);
        else if (type == 3 && index == Usb::kSerialIndex)
            out = StringDescriptor(m_options.serialNumber);
        else if (type == 3 && index == Usb::kInterfaceIndex)
            out = StringDescriptor(Usb::kInterfaceName);
        else
            return false;
    } else if (setup.requestType == kVendorDeviceIn) {
        // Numbers 6 and 9 are missing here because they are answered only when addressed to the
        // interface, in the branch below. Request 8 returns four bytes, the others two.
        switch (setup.request) {
        case 0: PutLe(out, kRequest0Value, 2); break;
        case 1: PutLe(out, kRequest1Value, 2); break;
        case 2: PutLe(out, static_cast<std::uint32_t>(m_mode), 2); break;
        case 3: PutLe(out, kBuildKindRelease, 2); break;
        case 4: PutLe(out, ReportedOsVersion(), 2); break;
        case 5: PutLe(out, ReportedOsBuild(), 2); break;
        // Reads the same reported values as the boot log, so both give 0xFFFF without a valid OS
        // and both show the wrong-version fault.
        case 7: PutLe(out, m_options.updaterVersion, 2); break;
        case 8: PutLe(out, CurrentMessageSize(), 4); break;
        default: return false;
        }
    } else if (setup.requestType == kVendorInterfaceIn && setup.index == Usb::kInterface) {
        if (setup.request == 6)
            out.assign(kInterfaceText, kInterfaceText + std::char_traits<char>::length(kInterfaceText));
        else if (setup.request == 9)
            PutLe(out, kPortKindMain, 2);
        else
            return false;
    } else if ((setup.requestType & 0x80) == 0 && (setup.requestType & 0x60) == 0) {
        // Standard OUT requests (set configuration, set interface, clear halt): accepted.
        return true;
    } else {
        return false;
    }
    // A host may ask for less than there is, such as the first 9 bytes of the configuration
    // descriptor to learn its total length. A shorter reply is not padded.
    if (out.size() > setup.length)
        out.resize(setup.length);
    return true;
}

// Needs the lock held. After the increment m_reboots is at least 1, so a noReturnAfterReboot of 0
// never matches, while 2 keeps the instrument away after its second reboot.
void CInstrument::RequestReboot(ImageType mode)
{
    ++m_reboots;
    const bool returns = m_options.faults.noReturnAfterReboot != m_reboots;
    if (!returns)
        Struck(Trigger::NoReturn);
    // Pending mode and off-bus state are set before the host is told. From here HandleFrame
    // ignores frames until FinishReboot, which the host must call later and not from inside
    // LeaveBus, where the lock is still held.
    m_pendingBoot = mode;
    m_offBus = true;
    m_display.End();
    m_log.Add(std::string("event=reboot mode=") + ModeName(mode) + " returns=" + (returns ? "1" : "0"));
    if (m_host)
        m_host->LeaveBus(returns);
}

namespace {

// A request as instrument-sim's options take it: "it:4:3", "ctrl:6" (every one).
std::string MatchText(const MessageMatch& match)
{
    // A protocol without a short name keeps its number, and an occurrence of 0 is left off because
    // it means every one.
    std::string protocol = std::to_string(match.protocol);
    if (match.protocol == kProtocolCtrl)
        protocol = "ctrl";
    else if (match.protocol == kProtocolIT)
        protocol = "it";
    else if (match.protocol == kProtocolUI)
        protocol = "ui";
    std::string text = protocol + ":" + std::to_string(match.message);
    if (match.occurrence != 0)
        text += ":" + std::to_string(match.occurrence);
    return text;
}

}  // namespace

// Lists the faults that were asked for but have not struck so far, so a run can show that a
// configured fault never came into play.
std::vector<std::string> CInstrument::UnusedFaults() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const SimFaults& faults = m_options.faults;
    // option name, its value ("" for a switch), whether it was asked for, its trigger.
    struct Fault {
        const char* option;
        std::string value;
        bool asked;
        Trigger trigger;
    };
    // A new fault needs a row here as well as a Struck call where it acts. emptyLayout and
    // noDisplay have no row, so they are never reported as unused.
    const Fault all[] = {
        {"no-answer", MatchText(faults.noAnswer), faults.noAnswer.Enabled(), Trigger::NoAnswer},
        {"bad-crc", MatchText(faults.badCrc), faults.badCrc.Enabled(), Trigger::BadCrc},
        {"unplug-on", MatchText(faults.unplugOn), faults.unplugOn.Enabled(), Trigger::UnplugOn},
        {"stall-out", MatchText(faults.stallOut), faults.stallOut.Enabled(), Trigger::StallOut},
        {"stall-in", MatchText(faults.stallIn), faults.stallIn.Enabled(), Trigger::StallIn},
        {"stray-version-spec", MatchText(faults.strayVersionSpecOn), faults.strayVersionSpecOn.Enabled(),
         Trigger::StrayVersionSpec},
        {"refuse-erase", std::to_string(faults.refuseEraseBlock), faults.refuseEraseBlock >= 0, Trigger::RefuseErase},
        {"refuse-begin", "", faults.refuseXfrBegin, Trigger::RefuseBegin},
        {"refuse-data", std::to_string(faults.refuseXfrDataChunk), faults.refuseXfrDataChunk >= 0, Trigger::RefuseData},
        {"refuse-end", "", faults.refuseXfrEnd, Trigger::RefuseEnd},
        {"stay-in-os", "", faults.stayInOsAfterReboot, Trigger::StayInOs},
        {"no-return", std::to_string(faults.noReturnAfterReboot), faults.noReturnAfterReboot != 0, Trigger::NoReturn},
        {"wrong-version", "", faults.wrongVersionAfterRestart, Trigger::WrongVersion},
    };
    std::vector<std::string> unused;
    for (const Fault& fault : all) {
        if (!fault.asked || m_struck.test(static_cast<std::size_t>(fault.trigger)))
            continue;
        std::string text = std::string("option=") + fault.option;
        // A refusal set for block 3 reads "option=refuse-erase value=3"; a plain switch has no
        // value part.
        if (!fault.value.empty())
            text += " value=" + fault.value;
        unused.push_back(text);
    }
    return unused;
}

// For callers outside a dispatch. A server already runs under the lock and would deadlock here, so
// it needs RequestReboot.
void CInstrument::Reboot(ImageType mode)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    RequestReboot(mode);
}

// Returning to the bus and booting happen under one lock, so no frame can meet the instrument back
// on the bus but still in its old mode.
void CInstrument::FinishReboot()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_offBus = false;
    BootLocked(m_pendingBoot, true);
}

ImageType CInstrument::Mode() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mode;
}

std::uint16_t CInstrument::OsVersion() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return ReportedOsVersion();
}

std::uint16_t CInstrument::OsBuild() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return ReportedOsBuild();
}

// Returns a copy because a reference into the flash would be read after the lock is released.
std::vector<std::uint8_t> CInstrument::FlashCopy() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_flash.Bytes();
}

// Sums the whole area, erased FF bytes included, so the result differs in general from the sum of
// the image alone.
std::uint16_t CInstrument::FlashChecksum() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return Quorl::Sum16(m_flash.Bytes().data(), m_flash.Bytes().size(), 0);
}

// The last text remains readable after the display is released, since End clears only the held
// flag.
std::string CInstrument::DisplayText() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_display.GetText();
}

// Gives -1 until a first progress value has been set.
int CInstrument::DisplayProgress() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_display.GetProgress();
}

bool CInstrument::DisplayHeld() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_display.IsHeld();
}

// Takes no lock, as it reads only the options and fixed ids. The device descriptor must come
// first, followed directly by the configuration, as in the sysfs attribute.
std::vector<std::uint8_t> CInstrument::SysfsDescriptors() const
{
    std::vector<std::uint8_t> out = DeviceDescriptor(VendorId());
    const std::vector<std::uint8_t> config = ConfigurationDescriptor(m_options.bulkPacketSize);
    out.insert(out.end(), config.begin(), config.end());
    return out;
}

}  // namespace Sim
