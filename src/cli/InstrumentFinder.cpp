/*
 * Finds the connected instruments a command works on, and turns a search without result into an
 * error text and an exit status. Locate drives it: it checks the port option, builds a filter,
 * waits for the first scan and, if the options ask for it, for an instrument to arrive. Meanwhile
 * the handler bound to the sink collects why devices could not be used. Those reasons end the wait
 * and decide between kUnusable and kNoInstrument. Find keeps no state of its own and reads the
 * manager's slots anew at each call.
 */
#include "cli/InstrumentFinder.h"

#include <algorithm>

#include "cli/ConsoleOutput.h"
#include "cli/ExitCode.h"
#include "update/Texts.h"
#include "app/UnusableInstrument.h"
#include "usb/ResultEvent.h"
#include "usb/USBEventTypes.h"
#include "usb/USBMan.h"

namespace Cli {

namespace {

constexpr std::int32_t kProductId = 11;
constexpr std::int32_t kMainPort = 0;
// The first scan runs 250 ms after start; identifying a device takes at most a second.
constexpr long kScanMs = 5000;

// A USB port as list shows it: the bus number, and after a '-' the port numbers joined by '.'.
bool IsPortChain(const wxString& text)
{
    bool digit = false;  // the last character was a digit
    bool chain = false;  // past the '-'
    // A separator needs a digit before it, '-' is taken once and '.' only after it: "1-1.4"
    // passes, "1.4", "1--1" and "1-2-3" do not.
    for (const wxUniChar c : text) {
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (digit && (c == '.' ? chain : c == '-' && !chain)) {
            chain = chain || c == '-';
            digit = false;
        } else {
            return false;
        }
    }
    // False for an empty text and for one that ends in a separator, such as "1-"; a bus number
    // alone, such as "1", passes.
    return digit;
}

}  // namespace

CInstrumentFinder::CInstrumentFinder()
{
    // Bound before the factory is created, so that no event of the USB layer can come before its
    // handler.
    m_sink.Bind(Fenwix::USB::EVT_USB_DEVICE_UNUSABLE, [this](Fenwix::USB::CResultEvent& event) {
        const wxString text = ToolApp::UnusableInstrumentText(event.result);
        // Tested before the text is added below: only the first reason sets the cause, later ones
        // leave it.
        if (m_usbErrors.empty())
            m_firstUnusable = ToolApp::UnusableCause(event.result);
        // A reason that comes again with the same text is kept, and so told, once.
        if (std::find(m_usbErrors.begin(), m_usbErrors.end(), text) == m_usbErrors.end())
            m_usbErrors.push_back(text);
    });
    m_factory = std::make_unique<Fenwix::USB::CFactory>(&m_sink, -1);
}

CInstrumentFinder::~CInstrumentFinder() = default;

CConsoleLoop::Outcome CInstrumentFinder::WaitForScan(CConsoleLoop& loop)
{
    // The manager is its own one-shot scan countdown: stopped once the scan has run.
    Fenwix::USB::CUSBMan* manager = m_factory->GetManager();
    const CConsoleLoop::Outcome outcome = loop.RunUntil([manager] { return !manager->IsRunning(); }, kScanMs);
    // Handles what is still pending when the countdown stops, before the caller reads the device
    // list and m_usbErrors.
    loop.RunPending();
    return outcome;
}

// Nothing empties m_usbErrors, so a reason collected earlier would meet this condition from the
// start; Locate waits only while the list is empty.
CConsoleLoop::Outcome CInstrumentFinder::WaitForInstrument(CConsoleLoop& loop,
                                                           const Fenwix::USB::USBDeviceFilter& filter)
{
    // One that arrives but cannot be used ends the wait too: the user has something to do.
    return loop.RunUntil([this, &filter] { return !Find(filter).empty() || !m_usbErrors.empty(); });
}

int CInstrumentFinder::Locate(const ToolApp::ToolOptions& options, CConsoleOutput& output, CConsoleLoop& loop,
                              std::vector<const Fenwix::USB::CUSBDeviceInfo*>& found)
{
    // The port's form is checked before the scan, so a mistyped one is refused without waiting for
    // USB.
    const wxString& serial = options.serial;
    if (!options.port.empty() && !IsPortChain(options.port)) {
        output.Error("ERROR: --port takes a USB port as \"hx-os-update-cli list\" shows it, such as 1-1.4.");
        return kUsageOrImage;
    }
    const Fenwix::USB::USBDeviceFilter filter = FilterFor(serial, options.port);
    // Starts with a space, as does the place in the last error below, so that the messages read
    // right with or without them.
    const wxString which = serial.empty() ? wxString() : wxString::Format(" with serial number %s", serial);
    // Only an interruption stops here; after a time-out the search goes on with what the manager
    // has by then.
    if (WaitForScan(loop) == CConsoleLoop::Outcome::Interrupted)
        return loop.InterruptedStatus();
    found = Find(filter);
    if (found.empty() && options.wait && m_usbErrors.empty()) {
        output.Note(options.port.empty()
                        ? wxString::Format("Please connect your %s%s to the USB port.", Texts::kDisplayName, which)
                        : wxString::Format("Please connect your %s%s to USB port %s.", Texts::kDisplayName, which,
                                           options.port));
        if (WaitForInstrument(loop, filter) == CConsoleLoop::Outcome::Interrupted)
            return loop.InterruptedStatus();
        // Looked up again because the wait tells only that it ended: it may have been a device
        // that cannot be used, which leaves this empty.
        found = Find(filter);
    }
    // A usable match wins: reasons collected about other devices are then not told.
    if (!found.empty())
        return kSuccess;
    // An instrument that is there but cannot be used is no missing one: its reason is the answer.
    if (!m_usbErrors.empty()) {
        for (const wxString& text : m_usbErrors)
            output.Error(text);
        // Every reason is told, but GetCause gives only the first one's. After a usage error or an
        // interruption the cause is not set here at all.
        m_cause = m_firstUnusable;
        return kUnusable;
    }
    m_cause = FailureCause::NoInstrument;
    const wxString where = options.port.empty() ? wxString() : wxString::Format(" at USB port %s", options.port);
    output.Error(wxString::Format("ERROR: No %s%s connected%s.", Texts::kDisplayName, which, where));
    return kNoInstrument;
}

Fenwix::USB::USBDeviceFilter CInstrumentFinder::FilterFor(const wxString& serial, const wxString& port)
{
    Fenwix::USB::USBDeviceFilter filter(kProductId, kMainPort);
    filter.serialNumber = serial.utf8_string();
    filter.portChain = port.utf8_string();
    return filter;
}

Fenwix::USB::USBDeviceFilter CInstrumentFinder::FilterFor(const Fenwix::USB::CUSBDeviceInfo& info)
{
    Fenwix::USB::USBDeviceFilter filter(kProductId, kMainPort);
    filter.serialNumber = info.GetSerialNumber();
    filter.portChain = info.GetPortChain();
    return filter;
}

// Static, because a caller whose constructor call threw has no object to ask.
wxString CInstrumentFinder::CannotStartText(const std::runtime_error& error)
{
    return wxString::Format("ERROR: The USB system cannot be used: %s", error.what());
}

std::vector<const Fenwix::USB::CUSBDeviceInfo*> CInstrumentFinder::Find(const Fenwix::USB::USBDeviceFilter& filter) const
{
    std::vector<const Fenwix::USB::CUSBDeviceInfo*> found;
    const Fenwix::USB::CUSBMan& manager = *m_factory->GetManager();
    // A slot may have no device, hence the null check; the matches come in slot order.
    for (int slot = 0; slot < manager.GetSlotCount(); ++slot) {
        const Fenwix::USB::CUSBDeviceInfo* info = manager.GetDeviceInfo(slot);
        if (info != nullptr && info->Matches(filter))
            found.push_back(info);
    }
    return found;
}

}  // namespace Cli
