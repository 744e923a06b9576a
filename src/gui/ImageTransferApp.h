#pragma once

#include <memory>

#include <wx/app.h>

#include "app/CommandLine.h"
#include "app/Recording.h"
#include "app/UpdateLog.h"
#include "update/IUpdateDone.h"

class CImageTransferFrame;

// The application object: reads the command line, names the tool, creates and shows its one
// window, and passes the update engine's update-done notification on to it. GUI thread only.
class CImageTransferApp : public wxApp, public IUpdateDone
{
public:
    // Starts the toolkit; without a display says so once, in words, and fails.
    bool Initialize(int& argc, wxChar** argv) override;
    bool OnInit() override;
    // Takes the log target away before the framework cleans up its own, after ending the log and
    // the recording of an update that the end of the tool interrupted.
    int OnExit() override;
    // The framework's main loop; after SIGHUP or SIGTERM, 128 + that signal, as a shell reports it.
    int OnRun() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;
    // The engine's notification after a verified update.
    void UpdateDone() override;
    // The engine's notification that it has ended Failed.
    void UpdateFailed(UpdateFailure why) override;
    // The window's notification that it is going while an update runs (closed after the
    // question, or by a signal): the update's log and recording end with the interruption once
    // the window and its USB layer are gone.
    void UpdateInterrupted();
    // From here on SIGINT (Ctrl-C in the tool's terminal) is a request to close the window, which
    // asks first while an update runs; SIGHUP and SIGTERM close it at once, in order (the engine,
    // the port, which gives a detached kernel driver back, and the factory), and the log of an
    // interrupted update ends with its result. Handled on the GUI thread, from the event loop.
    void HandleSignals();

protected:
    CImageTransferFrame* frame = nullptr;  // not owned: the framework destroys top-level windows
    ToolApp::ToolOptions options;
    std::unique_ptr<ToolApp::CUpdateLog> log;  // the log target while the tool runs
    // --record, or each update's beside its log; ends after the window (and its USB layer)
    std::unique_ptr<ToolApp::CRecording> recording;
    int endSignal = 0;                          // SIGHUP or SIGTERM once one closed the window
    bool updateInterrupted = false;             // the window went while an update ran

private:
    // Starts the recording --record asks for (false after saying why it cannot), or the one
    // beside each update's log unless --no-record.
    bool StartRecording();
    // The update's recording as the window names it; empty without one.
    wxString RecordingPath() const;
    void FinishRecording(const wxString& result);
    void OnSignal(int signal);
};
