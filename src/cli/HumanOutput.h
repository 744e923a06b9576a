#pragma once

#include <chrono>

#include "cli/ConsoleOutput.h"

namespace Cli {

// Output for people. On a terminal the current step is one live line, redrawn in place: its
// text, a bar with the percentage once the step reports progress, and the time since the start
// ("Sending update...   [##########          ]  50%  0:12"); a new step starts a new line. The
// line fits the terminal's width, read again when the terminal is resized: the bar narrows, and
// a text that does not fit beside the time (a step's long text, the hint that a reply is long in
// coming) is put once on a line of its own above the live line instead.
// Otherwise (a pipe, a file) each step is one plain line, and its progress a line at each 10%
// ("Sending update... 40%").
// Texts that tell of an error, hints and the log's path go to stderr, everything else to stdout.
class CHumanOutput : public CConsoleOutput
{
public:
    explicit CHumanOutput(bool terminal);
    ~CHumanOutput() override;
    CHumanOutput(const CHumanOutput&) = delete;
    CHumanOutput& operator=(const CHumanOutput&) = delete;

    void Text(const wxString& text, bool error) override;
    void Percent(std::int32_t percent) override;
    void ImageVersion(const ImageInfo& image) override;
    void Instrument(const Fenwix::USB::CUSBDeviceInfo& info) override;
    void Note(const wxString& text) override;
    void Error(const wxString& text) override;
    void Hint(const wxString& text) override;
    Answer Confirm(const wxString& question) override;
    void Result(int exitCode, const wxString& text, const wxString& logPath, const wxString& logError,
                const ToolApp::CRecording* recording) override;
    void Tick() override;
    void Waiting(const wxString& text) override;

    // The live line of a step at the given width: the text (empty when it was put on a line of
    // its own), a bar and the percentage when percent >= 0, the time, and what is awaited
    // (empty: nothing), fitted into columns - 1 characters (a line that fills the last column
    // makes some terminals wrap). The caller leaves out what does not fit beside the time.
    static wxString LiveLine(const wxString& text, std::int32_t percent, long seconds, const wxString& waiting,
                             int columns);

private:
    void DrawLiveLine();
    void EndLiveLine();
    // A finished line above the live line, which is drawn again below it.
    void PutAbove(const wxString& line);
    long ElapsedSeconds() const;
    // The width the live line fits, as the terminal says (80 when it does not).
    static int TerminalColumns();

    const bool m_terminal;
    int m_columns = 80;
    wxString m_step;               // the current step's text
    bool m_stepAbove = false;      // its text was put on a line of its own
    wxString m_waiting;            // shown after the time while a reply is long in coming
    bool m_waitingAbove = false;   // the current step's waiting hint was put on a line of its own
    std::int32_t m_percent = -1;   // the current step's progress; -1 before it reports any
    std::int32_t m_plainTens = 0;  // without a terminal: the last 10% step printed
    bool m_live = false;           // the live line is on the screen and not yet ended
    long m_drawnSecond = -1;       // the time the live line shows
};

}  // namespace Cli
