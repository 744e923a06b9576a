#pragma once

#include <chrono>

#include "cli/ConsoleOutput.h"

namespace Cli {

// Output for people. On a terminal the current step is one live line, redrawn in place: its
// text, a bar with the percentage once the step reports progress, and the time since the start
// ("Sending update...   [##########          ]  50%  0:12"); a new step starts a new line.
// Otherwise (a pipe, a file) each step is one plain line, and progress is left out.
class CHumanOutput : public CConsoleOutput
{
public:
    explicit CHumanOutput(bool terminal);

    void Text(const wxString& text) override;
    void Percent(std::int32_t percent) override;
    void ImageVersion(const wxString& version, const wxString& origin) override;
    void Instrument(const Fenwix::USB::CUSBDeviceInfo& info) override;
    void Note(const wxString& text) override;
    void Error(const wxString& text) override;
    void Hint(const wxString& text) override;
    bool Confirm(const wxString& question) override;
    void Result(int exitCode, const wxString& text, const wxString& logPath, const wxString& logError,
                const ToolApp::CRecording* recording) override;
    void Tick() override;
    void Waiting(const wxString& text) override;

private:
    void DrawLiveLine();
    void EndLiveLine();
    long ElapsedSeconds() const;

    const bool m_terminal;
    wxString m_step;              // the current step's text
    wxString m_waiting;           // shown after the time while a reply is long in coming
    std::int32_t m_percent = -1;  // the current step's progress; -1 before it reports any
    bool m_live = false;          // the live line is on the screen and not yet ended
    long m_drawnSecond = -1;      // the time the live line shows
};

}  // namespace Cli
