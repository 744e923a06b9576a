#pragma once

#include <memory>
#include <stdexcept>
#include <vector>

#include <wx/event.h>
#include <wx/string.h>

#include "app/CommandLine.h"
#include "cli/ConsoleLoop.h"
#include "update/UpdateFailure.h"
#include "usb/Factory.h"
#include "usb/USBDeviceInfo.h"

namespace Cli {

class CConsoleOutput;

// The USB side of the console program: owns the factory (and through it the USB manager) and
// finds the connected instruments in the manager's device list, as the window's port would
// take them (product id 11, main interface). Main thread only.
class CInstrumentFinder
{
public:
    // Starts the USB layer; throws std::runtime_error when the system offers no USB access.
    CInstrumentFinder();
    ~CInstrumentFinder();
    CInstrumentFinder(const CInstrumentFinder&) = delete;
    CInstrumentFinder& operator=(const CInstrumentFinder&) = delete;

    // Runs the loop until the first device scan has identified what is connected.
    CConsoleLoop::Outcome WaitForScan(CConsoleLoop& loop);
    // Runs the loop until Find(filter) has something, or an instrument that cannot be used is seen.
    CConsoleLoop::Outcome WaitForInstrument(CConsoleLoop& loop, const Fenwix::USB::USBDeviceFilter& filter);
    // The instruments connected now that the filter takes. The records belong to the manager:
    // valid until their device leaves; do not keep them across a run of the loop.
    std::vector<const Fenwix::USB::CUSBDeviceInfo*> Find(const Fenwix::USB::USBDeviceFilter& filter) const;

    // The instruments a command works on: those connected after the first scan with the serial
    // number and at the USB port of the options (any when none is given); with --wait, once one
    // is there. Returns 0 with `found` filled, or the exit status after telling the output why
    // there is none.
    int Locate(const ToolApp::ToolOptions& options, CConsoleOutput& output, CConsoleLoop& loop,
               std::vector<const Fenwix::USB::CUSBDeviceInfo*>& found);

    // Why Locate found nothing: NoInstrument, or why an instrument on the bus cannot be used.
    FailureCause GetCause() const { return m_cause; }

    // The filter that takes the instruments with this serial number at this USB port (either
    // empty: any).
    static Fenwix::USB::USBDeviceFilter FilterFor(const wxString& serial, const wxString& port);
    // The filter a port uses to take exactly this instrument: its serial number at its port.
    static Fenwix::USB::USBDeviceFilter FilterFor(const Fenwix::USB::CUSBDeviceInfo& info);
    // What both commands say when the constructor threw: the USB layer cannot start.
    static wxString CannotStartText(const std::runtime_error& error);

    Fenwix::USB::CFactory& GetFactory() { return *m_factory; }
    // The final target of the USB layer's events (as the window is for the window program).
    wxEvtHandler& GetSink() { return m_sink; }

private:
    wxEvtHandler m_sink;
    // Why instruments on the bus could not be used (held by another program, no permission, a
    // driver of the system), in the window's words; said when no instrument is found.
    std::vector<wxString> m_usbErrors;
    FailureCause m_cause = FailureCause::None;
    FailureCause m_firstUnusable = FailureCause::None;  // the cause of m_usbErrors' first
    std::unique_ptr<Fenwix::USB::CFactory> m_factory;  // owned; after the sink, destroyed before it
};

}  // namespace Cli
