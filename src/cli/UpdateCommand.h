#pragma once

#include <memory>

#include <wx/string.h>

#include "app/CommandLine.h"
#include "app/ImageSource.h"
#include "app/Recording.h"
#include "cli/ConsoleProgress.h"
#include "update/IUpdateDone.h"
#include "update/InstrumentOs.h"

class CUpdateEngine;

namespace Cli {

class CConsoleLoop;
class CConsoleOutput;

// "update": checks the image, finds the one instrument to update, shows its version and the
// image's, asks for confirmation (unless --yes), runs the update engine with the console's
// IProgress and ends with the verification. Ctrl-C during the update warns once; a second
// press ends the program. Main thread; runs the loop itself.
class CUpdateCommand : public IUpdateDone
{
public:
    // options, output, loop: not owned; they must outlive the command.
    CUpdateCommand(const ToolApp::ToolOptions& options, CConsoleOutput& output, CConsoleLoop& loop);

    // The exit status (ExitCode.h), after output.Result.
    int Run();

    // From the engine, through the application object.
    void UpdateDone() override;
    void UpdateFailed(UpdateFailure why) override;

private:
    enum class End
    {
        Running,
        Done,
        Failed,
    };

    bool LoadOsImage();
    bool StartRecording();
    bool CheckImage();
    int Update();
    // The cause of the failure, and what the instrument's OS then was (for its hint).
    void NoteCause(FailureCause cause, const CUpdateEngine& engine);
    int Finish(int exitCode);

    const ToolApp::ToolOptions& m_options;
    CConsoleOutput& m_output;   // not owned
    CConsoleLoop& m_loop;       // not owned
    CConsoleProgress m_progress;
    ToolApp::CImageSource m_image;
    End m_end = End::Running;
    UpdateFailure m_failure = UpdateFailure::None;
    FailureCause m_cause = FailureCause::None;  // why the command failed: the key of its hint
    InstrumentOs m_os = InstrumentOs::Incomplete;  // and what the instrument's OS then was
    bool m_logWritten = false;
    bool m_notConfirmed = false;  // the user did not say yes: "not-confirmed", status 1
    bool m_started = false;       // the user said yes (or --yes): the update runs
    std::unique_ptr<ToolApp::CRecording> m_recording;  // --record; outlives the USB layer of Update
};

}  // namespace Cli
