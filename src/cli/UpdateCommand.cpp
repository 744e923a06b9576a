#include "cli/UpdateCommand.h"

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/log.h>

#include "app/Hints.h"
#include "app/InstalledOs.h"
#include "app/UpdateLog.h"
#include "cli/ConsoleApp.h"
#include "cli/ConsoleLoop.h"
#include "cli/ConsoleOutput.h"
#include "cli/ExitCode.h"
#include "cli/InstrumentFinder.h"
#include "host/PortUSB.h"
#include "platform/PowerSource.h"
#include "update/Texts.h"
#include "update/UpdateEngine.h"

namespace Cli {

namespace {

// Beyond every 16-bit USB product id: a port with this filter takes no device.
constexpr std::int32_t kNoProduct = 0x10000;
// Connection and the two version queries; each query has its own 20 s countdown.
constexpr long kConnectMs = 45000;

CConsoleApp& App()
{
    return static_cast<CConsoleApp&>(*wxTheApp);
}

// Why the update does not choose among several instruments, and how the user names one: by
// serial number, or by USB port where serial numbers do not tell them apart.
wxString SeveralText(const std::vector<const Fenwix::USB::CUSBDeviceInfo*>& found)
{
    std::set<std::string> serials;
    for (const Fenwix::USB::CUSBDeviceInfo* info : found)
        serials.insert(info->GetSerialNumber());
    if (serials.size() == found.size())
        return wxString::Format("ERROR: %zu instruments are connected. Name the one to update with --serial; "
                                "\"hx-os-update-cli list\" shows their serial numbers.",
                                found.size());
    return wxString::Format("ERROR: %zu instruments are connected, and their serial numbers do not tell them apart. "
                            "Name the one to update with --port; \"hx-os-update-cli list\" shows their USB ports.",
                            found.size());
}

}  // namespace

CUpdateCommand::CUpdateCommand(const ToolApp::ToolOptions& options, CConsoleOutput& output, CConsoleLoop& loop)
    : m_options(options), m_output(output), m_loop(loop), m_progress(output)
{
}

void CUpdateCommand::UpdateDone()
{
    m_end = End::Done;
}

void CUpdateCommand::UpdateFailed(UpdateFailure why)
{
    m_failure = why;
    m_end = End::Failed;
}

int CUpdateCommand::Run()
{
    if (!LoadOsImage())
        return Finish(kUsageOrImage);
    // A battery that runs out in the middle of the update leaves the instrument without an OS:
    // refused before an instrument is looked for, and before a recording replaces an earlier one.
    if (!m_options.allowBattery && Platform::IsOnBattery()) {
        m_output.Error("ERROR: " + ToolApp::OnBatteryText());
        m_onBattery = true;
        return Finish(kUsageOrImage);
    }
    if (!StartRecording())
        return Finish(kUsageOrImage);
    App().SetListener(this);
    int status = kSuccess;
    try {
        status = Update();
    } catch (const std::runtime_error& e) {
        // Only the USB layer's start can fail so (the system offers no USB access at all).
        m_output.Error(CInstrumentFinder::CannotStartText(e));
        m_cause = FailureCause::UsbUnavailable;
        status = kNoInstrument;
    }
    App().SetListener(nullptr);
    return Finish(status);
}

bool CUpdateCommand::LoadOsImage()
{
    wxString error;
    const bool carried = m_options.imageFile.empty();
    if (carried ? m_image.LoadCarried(error) : m_image.LoadFile(m_options.imageFile, error)) {
        m_progress.SetImageOrigin(carried ? wxString("carried by the tool") : m_image.GetOrigin());
        wxLogMessage("OS image: %s, %u bytes", m_image.GetOrigin(), m_image.GetSize());
        return true;
    }
    wxLogError("%s", error);
    m_output.Error(error);
    // A carried image that cannot be found is a damaged copy of the tool.
    m_cause = carried ? FailureCause::ImageDamaged : FailureCause::ImageUnreadable;
    return false;
}

bool CUpdateCommand::StartRecording()
{
    const wxString program = ToolApp::CCommandLine(ToolApp::Program::Console).GetVersionLine();
    if (m_options.recordFile.empty()) {
        if (!m_options.noRecord)
            m_recording = ToolApp::CRecording::StartBesideLogs(program, m_image.GetData(), m_image.GetSize());
        return true;
    }
    wxString error;
    m_recording =
        ToolApp::CRecording::Start(m_options.recordFile, program, m_image.GetData(), m_image.GetSize(), error);
    if (!m_recording)
        m_output.Error(error);
    return m_recording != nullptr;
}

int CUpdateCommand::Update()
{
    CInstrumentFinder finder;
    {
        // The image is checked before an instrument is looked for, by the same engine checks
        // the update makes, on a port that takes no device.
        Fenwix::Port::CPortUSB nowhere(&finder.GetFactory(), Fenwix::USB::USBDeviceFilter(kNoProduct, 0),
                                       &finder.GetSink(), true);
        CUpdateEngine check(&m_progress, &nowhere);
        // The check shows its reason both as status and as message: the user reads it once.
        m_progress.SetQuiet(true);
        const bool usable = check.LoadResourceImage(m_image.GetData(), m_image.GetSize());
        m_progress.SetQuiet(false);
        if (!usable) {
            m_output.Error(m_progress.GetLastText());
            m_cause = FailureCause::ImageDamaged;
            return kUsageOrImage;
        }
        m_output.ImageVersion({m_progress.GetImageVersion(), check.GetImageVersion(), check.GetImageBuild(),
                               m_progress.GetImageOrigin()});
    }

    std::vector<const Fenwix::USB::CUSBDeviceInfo*> found;
    if (const int status = finder.Locate(m_options, m_output, m_loop, found); status != kSuccess) {
        m_cause = finder.GetCause();
        return status;
    }
    if (found.size() > 1) {
        m_output.Error(SeveralText(found));
        return kUsageOrImage;
    }
    m_output.Instrument(*found.front());

    // Taken by its serial number at its port, so that no other instrument can take its place.
    Fenwix::Port::CPortUSB port(&finder.GetFactory(), CInstrumentFinder::FilterFor(*found.front()),
                                &finder.GetSink(), false);
    CUpdateEngine engine(&m_progress, &port);
    engine.LoadResourceImage(m_image.GetData(), m_image.GetSize());
    const auto tick = [this, &engine] {
        std::int32_t waited = 0;
        std::int32_t limit = 0;
        const bool waiting = engine.AwaitingReply(waited, limit) && waited >= ToolApp::kWaitingHintMs;
        m_output.Waiting(waiting ? ToolApp::WaitingHint(limit, ToolApp::Program::Console) : wxString());
        m_output.Tick();
    };

    // Connection: the engine reads the instrument's versions and then offers the update.
    const CConsoleLoop::Outcome connected =
        m_loop.RunUntil([&] { return m_progress.IsUpdateOffered() || m_end != End::Running; }, kConnectMs, tick);
    if (connected == CConsoleLoop::Outcome::Interrupted)
        return m_loop.InterruptedStatus();
    if (m_end == End::Failed) {
        NoteCause(engine.GetFailureCause(), engine);
        return ExitCodeFor(m_failure);
    }
    const Fenwix::USB::CUSBDeviceInfo* info = port.GetDeviceInfo();
    if (connected == CConsoleLoop::Outcome::TimedOut || info == nullptr) {
        m_output.Error(wxString::Format("ERROR: The %s did not answer. Disconnect it, connect it again and retry.",
                                        Texts::kDisplayName));
        m_cause = FailureCause::Silent;
        return kContactLost;
    }
    const wxString name = ToolApp::InstrumentName(*info);

    if (engine.InstrumentReportsNoOs())
        m_output.Note(ToolApp::NoOsHint());

    // The OS it runs already, or a newer one, is installed only when the user says so.
    const wxString imageOs = m_progress.GetImageVersion();
    const ToolApp::OsOrder order = ToolApp::CompareOs(*info, engine.GetImageVersion(), engine.GetImageBuild());
    const wxString notNewer = ToolApp::NotNewerText(order, *info, imageOs);
    if (!notNewer.empty() && m_options.yes)
        m_output.Note(notNewer + (order == ToolApp::OsOrder::Same ? " It is installed again."
                                                                   : " The older OS is installed all the same."));
    const wxString question =
        (notNewer.empty() ? wxString::Format("Install OS %s on %s?", imageOs, name)
                          : notNewer + " " + ToolApp::InstallAnywayQuestion(order, imageOs)) +
        " Keep it connected until the update has ended.";
    const CConsoleOutput::Answer answer = m_options.yes ? CConsoleOutput::Answer::Yes : m_output.Confirm(question);
    if (answer != CConsoleOutput::Answer::Yes) {
        // The reason is the answer that was read, or Ctrl-C; else the input ended before an answer.
        const bool interrupted = m_loop.TakeInterrupt();
        m_output.Note(answer == CConsoleOutput::Answer::No || interrupted
                          ? "Nothing was changed."
                          : "Nothing was changed. The input ended before an answer came; to update without "
                            "the question, add --yes.");
        if (interrupted)
            return m_loop.InterruptedStatus();
        m_notConfirmed = true;
        return kUsageOrImage;
    }
    // The update's time counts from here, not from the question.
    m_output.StartClock();
    m_started = true;
    // From here on the recording is FILE, so that a run cut short still leaves it there.
    if (wxString error; m_recording && !m_recording->Keep(error))
        m_output.Error(error);

    wxString error;
    ToolApp::CUpdateLog* log = ToolApp::CUpdateLog::Get();
    if (log != nullptr)
        log->SetWarningOutput([this](const wxString& warning) { m_output.Error(warning); });
    m_logWritten = log != nullptr && log->StartUpdate(error);
    if (!m_logWritten)
        m_output.Error(ToolApp::CUpdateLog::CannotWriteText(error));
    if (!engine.ProcessFile(m_image.GetData(), m_image.GetSize())) {
        NoteCause(engine.GetFailureCause(), engine);
        return ExitCodeFor(engine.GetFailure());
    }

    bool warned = false;
    while (m_end == End::Running) {
        if (m_loop.RunUntil([this] { return m_end != End::Running; }, -1, tick) != CConsoleLoop::Outcome::Interrupted)
            continue;
        // SIGHUP and SIGTERM end the update as a second Ctrl-C does: nobody is there to ask.
        if (warned || !engine.IsBusy() || m_loop.EndSignal() != 0) {
            if (engine.IsBusy())
                NoteCause(FailureCause::Interrupted, engine);
            return m_loop.InterruptedStatus();
        }
        // As the window asks before it lets the user quit a running update.
        m_output.Error("Update is in progress. Are you sure you want to quit? " +
                       ToolApp::QuitConsequence(engine.GetInstrumentOs()) + " Press Ctrl-C again to quit.");
        warned = true;
    }
    if (m_end == End::Failed) {
        NoteCause(engine.GetFailureCause(), engine);
        return ExitCodeFor(m_failure);
    }

    if (const Fenwix::USB::CUSBDeviceInfo* now = port.GetDeviceInfo())
        m_output.Note(ToolApp::NowRunsText(*now));
    return kSuccess;
}

void CUpdateCommand::NoteCause(FailureCause cause, const CUpdateEngine& engine)
{
    m_cause = cause;
    m_os = engine.GetInstrumentOs();
}

int CUpdateCommand::Finish(int exitCode)
{
    const char* const resultName = m_notConfirmed ? "not-confirmed" : m_onBattery ? "on-battery" : nullptr;
    if (resultName != nullptr)
        m_output.SetResultName(resultName);
    const wxString result = wxString::Format("%s (exit status %d)", resultName != nullptr ? resultName : ResultName(exitCode),
                                             exitCode);
    // The hint goes into the log before its result line, as the window's does.
    wxString hint;
    if (m_onBattery)
        hint = ToolApp::OnBatteryHint(ToolApp::Program::Console);
    else if (m_cause != FailureCause::None)
        hint = ToolApp::Hint(m_cause, ToolApp::Program::Console, m_os);
    if (!hint.empty())
        wxLogMessage("Hint: %s", hint);
    ToolApp::CUpdateLog* log = ToolApp::CUpdateLog::Get();
    if (log != nullptr && m_logWritten)
        log->EndUpdate(result);
    else
        wxLogMessage("Result: %s", result);
    if (!hint.empty())
        m_output.Hint(hint);
    // A run the user ended before the update started leaves an earlier recording as it was.
    const bool interrupted = exitCode == kHangUp || exitCode == kInterrupted || exitCode == kTerminated;
    const bool declined = m_notConfirmed || (!m_started && interrupted);
    if (m_recording && !declined)
        m_recording->Finish(result);
    const bool written = m_logWritten && log != nullptr;
    m_output.Result(exitCode, wxString(), written ? log->GetPath() : wxString(),
                    written ? log->GetWriteError() : wxString(), m_recording.get());
    if (log != nullptr)
        log->SetWarningOutput(nullptr);
    return exitCode;
}

}  // namespace Cli
