/*
 * Joins the instrument model, the emulated USB device and the event log into one simulated
 * instrument. Requests from the host reach the model through the emulation, and the model answers
 * through the host interface that the emulation provides. Most methods just pass a call on to one
 * of the three parts. The process that opens the device needs the umockdev preload library, which
 * EnsurePreloaded brings in by running the program again.
 */
#include "sim/SimulatedInstrument.h"

#include <umockdev.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "sim/model/EventLog.h"
#include "sim/model/Instrument.h"
#include "sim/usb/UsbBus.h"
#include "sim/usb/UsbEmulation.h"

namespace Sim {

namespace {
constexpr const char* kPreload = "libumockdev-preload.so.0";

// Attaches the listener before the log is handed to the model and the emulation, so lines they log
// while being constructed reach it as well.
std::unique_ptr<CEventLog> MakeLog(const SimOptions& options)
{
    auto log = std::make_unique<CEventLog>();
    if (options.onEvent)
        log->SetListener(options.onEvent);
    return log;
}
}  // namespace

// Looks for the library's name among the files mapped into this process. If the maps file cannot
// be read, the answer is false.
bool PreloadMapped()
{
    // umockdev_in_mock_environment() only answers once a testbed exists; what matters here
    // is whether the preload library is really in this process.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libumockdev-preload") != std::string::npos)
            return true;
    return false;
}

CSimulatedInstrument::CSimulatedInstrument(const SimOptions& options)
    : CSimulatedInstrument(options, std::make_shared<CUsbBus>())
{
}

// Puts the new device on the bus of an existing instrument, so one UMOCKDEV_DIR serves both.
CSimulatedInstrument::CSimulatedInstrument(const SimOptions& options, const CSimulatedInstrument& sameBus)
    : CSimulatedInstrument(options, sameBus.m_usb->Bus())
{
}

// Members are initialised in the order the class declares them, so that order must stay log,
// model, emulation: each one here takes references to those before it. The model learns of its
// host only afterwards, and plugging comes last so that the host is set before a client can see
// the device.
CSimulatedInstrument::CSimulatedInstrument(const SimOptions& options, std::shared_ptr<CUsbBus> bus)
    : m_log(MakeLog(options)),
      m_instrument(std::make_unique<CInstrument>(options, *m_log)),
      m_usb(std::make_unique<CUsbEmulation>(*m_instrument, *m_log, options, std::move(bus)))
{
    m_instrument->SetHost(m_usb.get());
    if (options.plugged)
        m_usb->Plug();
}

CSimulatedInstrument::~CSimulatedInstrument()
{
    // The model lets go of the emulation before it is destroyed, and the emulation goes before the
    // model it refers to.
    m_instrument->SetHost(nullptr);
    m_usb.reset();
}

bool CSimulatedInstrument::InMockEnvironment()
{
    return PreloadMapped();
}

// Meant for the start of main: execv replaces the process, so anything done before it is lost and
// main runs again from the top. In the second run the library is mapped and the function returns
// at once, which ends the cycle. argv must end with a null pointer, as main's does.
void CSimulatedInstrument::EnsurePreloaded(int argc, char** argv)
{
    (void)argc;
    if (PreloadMapped())
        return;
    std::string preload = kPreload;
    // For example, an LD_PRELOAD of "libasan.so" becomes "libasan.so:libumockdev-preload.so.0".
    if (const char* existing = std::getenv("LD_PRELOAD"); existing && *existing)
        preload = std::string(existing) + ":" + preload;  // a sanitizer runtime must stay first
    setenv("LD_PRELOAD", preload.c_str(), 1);
    // Under AddressSanitizer the preload now comes before its runtime, which it checks.
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    // Appends to options already set, so "detect_leaks=0" becomes
    // "detect_leaks=0:verify_asan_link_order=0". A value the user chose for this check is left
    // alone.
    if (asan.find("verify_asan_link_order") == std::string::npos)
        setenv("ASAN_OPTIONS", (asan.empty() ? asan : asan + ":").append("verify_asan_link_order=0").c_str(), 1);
    // This path names the running binary whatever argv[0] or the current directory is, and execv
    // passes on the environment changed above. It returns only on failure.
    execv("/proc/self/exe", argv);
    // Falling through leaves the process as it was; the constructor then reports it.
}

void CSimulatedInstrument::Plug() { m_usb->Plug(); }
void CSimulatedInstrument::Unplug() { m_usb->Unplug(); }
bool CSimulatedInstrument::IsPlugged() const { return m_usb->IsPlugged(); }
void CSimulatedInstrument::SendRawFrame(const std::vector<std::uint8_t>& bytes)
{
    // Goes straight to the emulation, so the model takes no part in sending these bytes.
    m_usb->SendFrame(bytes.data(), bytes.size());
}
void CSimulatedInstrument::Reboot(ImageType mode) { m_instrument->Reboot(mode); }
bool CSimulatedInstrument::SendInterruptRecord(const std::vector<std::uint8_t>& record)
{
    return m_usb->SendInterrupt(record);
}

void CSimulatedInstrument::FailInterruptTransfers(unsigned count, bool stall)
{
    m_usb->FailInterrupts(count, stall);
}

void CSimulatedInstrument::AnswerHeldClearHalts() { m_usb->AnswerHeldClearHalts(); }

std::vector<std::string> CSimulatedInstrument::Events() const { return m_log->Lines(); }

int CSimulatedInstrument::WaitForEvent(const std::string& prefix, std::chrono::milliseconds timeout,
                                       std::size_t from) const
{
    return m_log->WaitFor(prefix, timeout, from);
}

std::vector<std::uint8_t> CSimulatedInstrument::Flash() const { return m_instrument->FlashCopy(); }
std::uint16_t CSimulatedInstrument::FlashChecksum() const { return m_instrument->FlashChecksum(); }
ImageType CSimulatedInstrument::Mode() const { return m_instrument->Mode(); }
std::vector<std::string> CSimulatedInstrument::UnusedFaults() const { return m_instrument->UnusedFaults(); }
std::uint16_t CSimulatedInstrument::OsVersion() const { return m_instrument->OsVersion(); }
std::uint16_t CSimulatedInstrument::OsBuild() const { return m_instrument->OsBuild(); }
std::string CSimulatedInstrument::DisplayText() const { return m_instrument->DisplayText(); }
int CSimulatedInstrument::DisplayProgress() const { return m_instrument->DisplayProgress(); }
bool CSimulatedInstrument::DisplayHeld() const { return m_instrument->DisplayHeld(); }

std::vector<std::pair<std::string, std::string>> CSimulatedInstrument::GetEnvironment() const
{
    // LD_PRELOAD holds only this library here; a caller that already has one set must join the
    // two, as EnsurePreloaded does, or lose its own.
    return {{"UMOCKDEV_DIR", m_usb->Bus()->RootDir()}, {"LD_PRELOAD", kPreload}};
}

std::string CSimulatedInstrument::DevNode() const { return m_usb->DevNode(); }
std::string CSimulatedInstrument::SysfsPath() const { return m_usb->SysfsPath(); }
std::uint16_t CSimulatedInstrument::VendorId() const { return m_instrument->VendorId(); }
std::uint16_t CSimulatedInstrument::ProductId() const { return 11; }

}  // namespace Sim
