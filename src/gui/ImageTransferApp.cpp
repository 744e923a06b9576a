#include "gui/ImageTransferApp.h"

#include <cstdio>
#include <exception>

#include <wx/log.h>
#include <wx/msgdlg.h>

#include "app/ImageSource.h"
#include "gui/ImageTransferFrame.h"
#include "gui/SignalWatch.h"
#include "gui/ToolNames.h"

namespace {

const ToolApp::CCommandLine& CommandLine()
{
    static const ToolApp::CCommandLine commandLine(ToolApp::Program::Window);
    return commandLine;
}

}  // namespace

bool CImageTransferApp::Initialize(int& argc, wxChar** argv)
{
    bool started = false;
    {
        // The toolkit's own complaint comes twice and suggests only DISPLAY: say it once here.
        wxLogNull quiet;
        started = wxApp::Initialize(argc, argv);
    }
    if (!started)
        std::fprintf(stderr,
                     "ERROR: No display to open the window on. Start %s in a desktop session, or use "
                     "hx-os-update-cli on a console.\n",
                     CommandLine().GetName());
    return started;
}

void CImageTransferApp::OnInitCmdLine(wxCmdLineParser& parser)
{
    // Replaces the framework's own description, which has only "help" and "verbose".
    CommandLine().Describe(parser);
}

bool CImageTransferApp::OnCmdLineParsed(wxCmdLineParser& parser)
{
    options = CommandLine().Read(parser);
    return wxApp::OnCmdLineParsed(parser);
}

bool CImageTransferApp::OnInit()
{
    // Parses the options; an unknown one ends the tool with the usage on stderr.
    if (!wxApp::OnInit())
        return false;
    SetVendorName(ToolNames::kVendor);
    SetAppName(ToolNames::AppName());
    if (StartedElsewhere())
        return true;
    log = std::make_unique<ToolApp::CUpdateLog>(CommandLine().GetVersionLine(), options.verbose);
    // Signals wait for the main loop, which runs once the window is there.
    HandleSignals();
    wxLogMessage("%s started", CommandLine().GetVersionLine());
    if (!StartRecording())
        return false;
    try {
        frame = new CImageTransferFrame(ToolNames::AppName(), wxDefaultPosition, wxDefaultSize, options.imageFile);
    } catch (const std::exception& e) {
        // Only the USB layer's start can fail here (the system offers no USB access at all).
        wxMessageBox(wxString::Format("ERROR: The USB system cannot be used: %s", e.what()), ToolNames::AppName(),
                     wxOK | wxICON_ERROR);
        return false;
    }
    frame->Show(true);
    instance->Listen([this] { BringWindowToFront(); });
    return true;
}

bool CImageTransferApp::StartedElsewhere()
{
    instance = std::make_unique<CSingleInstance>();
    if (!instance->IsAnotherRunning())
        return false;
    // A second window would find the instrument held by the first, where the user's update is.
    if (instance->RaiseOther()) {
        std::fprintf(stderr, "%s runs already; its window was brought to the front.\n", CommandLine().GetName());
        startedElsewhere = 0;
    } else {
        std::fprintf(stderr,
                     "ERROR: %s runs already, but its window did not answer. Switch to it in the desktop's "
                     "list of windows, or end it and start the tool again.\n",
                     CommandLine().GetName());
        startedElsewhere = 1;
    }
    return true;
}

void CImageTransferApp::BringWindowToFront()
{
    if (frame == nullptr || wxTopLevelWindows.Find(frame) == nullptr || wxPendingDelete.Member(frame))
        return;
    frame->Iconize(false);
    frame->Raise();
}

bool CImageTransferApp::StartRecording()
{
    if (options.recordFile.empty() && options.noRecord)
        return true;
    // The header names the image; the window loads and checks it again for itself.
    ToolApp::CImageSource image;
    wxString error;
    if (options.imageFile.empty() ? !image.LoadCarried(error) : !image.LoadFile(options.imageFile, error))
        wxLogMessage("The recording names no image: %s", error);
    if (options.recordFile.empty()) {
        recording = ToolApp::CRecording::StartBesideLogs(CommandLine().GetVersionLine(), image.GetData(),
                                                         image.GetSize());
        return true;
    }
    recording = ToolApp::CRecording::Start(options.recordFile, CommandLine().GetVersionLine(), image.GetData(),
                                           image.GetSize(), error);
    if (!recording)
        std::fprintf(stderr, "%s\n", static_cast<const char*>(error.utf8_str()));
    return recording != nullptr;
}

void CImageTransferApp::FinishRecording(const wxString& result)
{
    if (recording)
        recording->Finish(result);
}

wxString CImageTransferApp::RecordingPath() const
{
    return recording && recording->IsKept() ? recording->GetPath() : wxString();
}

int CImageTransferApp::OnRun()
{
    if (startedElsewhere >= 0)
        return startedElsewhere;
    const int status = wxApp::OnRun();
    return endSignal != 0 ? 128 + endSignal : status;
}

int CImageTransferApp::OnExit()
{
    // The window, and the USB layer with it, is gone by now: an update it interrupted ends its
    // log and recording as the console program's do, with the result (the hint went first).
    if (updateInterrupted || (log && log->IsUpdating())) {
        const wxString result =
            endSignal != 0
                ? wxString::Format("interrupted by %s (exit status %d)", SignalWatch::Name(endSignal), 128 + endSignal)
                : wxString("interrupted: the window was closed during the update");
        if (log && log->IsUpdating())
            log->EndUpdate(result);
        FinishRecording(result);
    }
    if (recording && !recording->IsBesideLogs()) {
        // The window has no question to decline: what it saw until it closed is the recording.
        wxString error;
        recording->Keep(error);
        std::fprintf(stderr, "%s\n", static_cast<const char*>(recording->EndText().utf8_str()));
    }
    recording.reset();
    log.reset();
    return wxApp::OnExit();
}

void CImageTransferApp::HandleSignals()
{
    SignalWatch::Watch([this](int signal) { OnSignal(signal); });
}

void CImageTransferApp::OnSignal(int signal)
{
    // The window may be gone already, or be on its way (the framework deletes it when idle).
    if (frame == nullptr || wxTopLevelWindows.Find(frame) == nullptr || wxPendingDelete.Member(frame))
        return;
    if (signal == SignalWatch::kInterrupt) {
        frame->Close();  // as the window's close box: asks while an update runs
    } else {
        endSignal = signal;
        frame->CloseWithoutAsking();
    }
    // The window goes in idle time, and a signal is no event of the toolkit's that brings one.
    WakeUpIdle();
}

void CImageTransferApp::UpdateDone()
{
    ToolApp::CUpdateLog* updateLog = ToolApp::CUpdateLog::Get();
    if (updateLog != nullptr)
        updateLog->EndUpdate("success");
    FinishRecording("success");
    if (frame != nullptr)
        frame->OnUpdateDone(updateLog != nullptr ? updateLog->GetPath() : wxString(),
                            updateLog != nullptr ? updateLog->GetWriteError() : wxString(), RecordingPath());
}

void CImageTransferApp::UpdateInterrupted()
{
    updateInterrupted = true;
}

void CImageTransferApp::UpdateFailed(UpdateFailure why)
{
    // The window's hint goes into the update's log before the log ends.
    ToolApp::CUpdateLog* updateLog = ToolApp::CUpdateLog::Get();
    // A failure while no update ran has no log or recording of its own (an earlier attempt's is
    // not it).
    const bool updating = updateLog != nullptr && updateLog->IsUpdating();
    if (frame != nullptr)
        frame->OnUpdateFailed(updating ? updateLog->GetPath() : wxString(),
                              updating ? updateLog->GetWriteError() : wxString(),
                              updating ? RecordingPath() : wxString());
    const wxString result = wxString::Format("failed (%s)", ToolApp::CUpdateLog::FailureText(why));
    if (updateLog != nullptr)
        updateLog->EndUpdate(result);
    FinishRecording(result);
}
