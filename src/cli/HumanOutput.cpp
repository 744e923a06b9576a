#include "cli/HumanOutput.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/Hints.h"
#include "app/Recording.h"
#include "cli/TerminalWidth.h"
#include "update/Texts.h"

namespace Cli {

namespace {

constexpr int kBarWidth = 30;
constexpr int kMinBarWidth = 10;
// The bars of the steps line up in a column only while that leaves them this wide.
constexpr int kMinAlignedBarWidth = 20;
constexpr int kTextWidth = 36;
constexpr int kDefaultColumns = 80;
// Narrower than this, nothing sensible fits: the line is cut to it all the same.
constexpr int kMinColumns = 20;

// Clears the terminal's current line: what is drawn next starts at its left.
const char* const kClearLine = "\r\033[K";

void Put(std::FILE* to, const wxString& text)
{
    std::fputs(text.utf8_str(), to);
}

void PutLine(std::FILE* to, const wxString& text)
{
    Put(to, text + "\n");
    std::fflush(to);
}

wxString Spaces(int count)
{
    return wxString(' ', static_cast<size_t>(std::max(0, count)));
}

int Length(const wxString& text)
{
    return static_cast<int>(text.length());
}

wxString TimeText(long seconds)
{
    return wxString::Format("  %ld:%02ld", seconds / 60, seconds % 60);
}

}  // namespace

CHumanOutput::CHumanOutput(bool terminal) : m_terminal(terminal)
{
    if (m_terminal) {
        m_columns = TerminalColumns();
        TerminalWidth::Watch();
    }
}

CHumanOutput::~CHumanOutput()
{
    if (m_terminal)
        TerminalWidth::Unwatch();
}

int CHumanOutput::TerminalColumns()
{
    const int columns = TerminalWidth::Columns();
    if (columns > 0)
        return columns;
    // A terminal that tells no size (a serial line, say): the width the shell says, else 80.
    const char* fromShell = std::getenv("COLUMNS");
    const int shell = fromShell != nullptr ? std::atoi(fromShell) : 0;
    return shell > 0 ? shell : kDefaultColumns;
}

long CHumanOutput::ElapsedSeconds() const
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - m_start).count());
}

void CHumanOutput::Text(const wxString& text, bool error)
{
    // The engine often shows a text as status and as message: one line is enough.
    if (text == m_step)
        return;
    EndLiveLine();
    m_step = text;
    m_stepAbove = false;
    m_percent = -1;
    m_plainTens = 0;
    m_waiting.clear();
    m_waitingAbove = false;
    if (error) {
        Error(text);
    } else if (m_terminal) {
        m_live = true;
        DrawLiveLine();
    } else {
        PutLine(stdout, text);
    }
}

void CHumanOutput::Percent(std::int32_t percent)
{
    m_percent = std::clamp<std::int32_t>(percent, 0, 100);
    if (m_live) {
        DrawLiveLine();
        return;
    }
    // Piped, a line at each 10% the step passes: a log read later still shows how far it went.
    const std::int32_t tens = m_percent / 10 * 10;
    if (!m_terminal && !m_step.empty() && tens > m_plainTens) {
        m_plainTens = tens;
        PutLine(stdout, wxString::Format("%s %d%%", m_step, tens));
    }
}

void CHumanOutput::Tick()
{
    if (!m_terminal)
        return;
    if (TerminalWidth::TakeChange()) {
        m_columns = TerminalColumns();
        if (m_live)
            DrawLiveLine();
    }
    if (m_live && ElapsedSeconds() != m_drawnSecond)
        DrawLiveLine();
}

void CHumanOutput::Waiting(const wxString& text)
{
    if (text == m_waiting)
        return;
    m_waiting = text;
    if (m_live)
        DrawLiveLine();
}

wxString CHumanOutput::LiveLine(const wxString& text, std::int32_t percent, long seconds, const wxString& waiting,
                                int columns)
{
    const int width = std::max(columns, kMinColumns) - 1;
    const wxString time = TimeText(seconds);
    wxString line = text;
    // With both it would not fit: what is awaited tells more than a bar that does not move.
    if (percent >= 0 && waiting.empty()) {
        const wxString share = wxString::Format(" %3d%%", percent);
        const int fixed = Length(text) + 2 + Length(share) + Length(time);
        int gap = std::max(1, kTextWidth - Length(text));
        int bar = std::min(kBarWidth, width - fixed - gap);
        if (bar < kMinAlignedBarWidth) {
            gap = 1;
            bar = std::min(kBarWidth, width - fixed - gap);
        }
        if (bar >= kMinBarWidth) {
            const int filled = percent * bar / 100;
            line += Spaces(gap) + "[" + wxString('#', static_cast<size_t>(filled)) + Spaces(bar - filled) + "]";
        }
        line += share;
    }
    line += time;
    if (!waiting.empty())
        line += "  " + waiting;
    return line.Left(static_cast<size_t>(width));
}

void CHumanOutput::DrawLiveLine()
{
    m_drawnSecond = ElapsedSeconds();
    const int width = std::max(m_columns, kMinColumns) - 1;
    const int time = Length(TimeText(m_drawnSecond));
    // What does not fit beside the time is said once, whole, on a line of its own: redrawn cut
    // short it would hide its end, and drawn whole it would leave a copy at every redraw.
    if (!m_stepAbove && Length(m_step) + time > width) {
        m_stepAbove = true;
        PutAbove(m_step);
    }
    const wxString text = m_stepAbove ? wxString() : m_step;
    if (!m_waiting.empty() && !m_waitingAbove && Length(text) + time + 2 + Length(m_waiting) > width) {
        m_waitingAbove = true;
        PutAbove(m_waiting);
    }
    const wxString waiting = m_waitingAbove ? wxString() : m_waiting;
    Put(stdout, kClearLine + LiveLine(text, m_percent, m_drawnSecond, waiting, m_columns));
    std::fflush(stdout);
}

void CHumanOutput::PutAbove(const wxString& line)
{
    Put(stdout, kClearLine + line + "\n");
}

void CHumanOutput::EndLiveLine()
{
    if (!m_live)
        return;
    // A line that shows only the time, its text said above, is not worth keeping.
    Put(stdout, m_stepAbove ? kClearLine : "\n");
    std::fflush(stdout);
    m_live = false;
}

void CHumanOutput::ImageVersion(const ImageInfo& image)
{
    Note(wxString::Format("OS image: %s (%s)", image.text, image.origin));
}

void CHumanOutput::Instrument(const Fenwix::USB::CUSBDeviceInfo& info)
{
    const wxString who = wxString::Format("%s, serial number %s, USB port %s", Texts::FromPort(info.GetProduct()),
                                          Texts::FromPort(info.GetSerialNumber()), Texts::FromPort(info.GetPortChain()));
    // In its update program the instrument's OS does not run, whatever version its flash holds.
    if (info.GetFirmwareMode() == kUpdateProgramMode)
        Note(who + ": runs its update program: the OS is not running; update it");
    else
        Note(wxString::Format("%s: runs its %s; OS %s", who, RunsText(info.GetFirmwareMode()), OsVersionText(info)));
}

void CHumanOutput::Note(const wxString& text)
{
    EndLiveLine();
    PutLine(stdout, text);
}

void CHumanOutput::Error(const wxString& text)
{
    EndLiveLine();
    std::fflush(stdout);
    PutLine(stderr, text);
}

void CHumanOutput::Hint(const wxString& text)
{
    Error("Hint: " + text);
}

CConsoleOutput::Answer CHumanOutput::Confirm(const wxString& question)
{
    EndLiveLine();
    // Piped or redirected, stdout may be read by nobody until the end: the question would
    // never be seen, and the program would seem to hang.
    std::FILE* to = m_terminal ? stdout : stderr;
    Put(to, question + " [y/N] ");
    std::fflush(to);
    return ReadAnswer();
}

void CHumanOutput::Result(int exitCode, const wxString&, const wxString& logPath, const wxString& logError,
                          const ToolApp::CRecording* recording)
{
    EndLiveLine();
    // The recording beside the log is named with the log, when the log is (or why it is not
    // there); one asked for by name, always.
    const bool besideLog = recording != nullptr && recording->IsBesideLogs();
    const bool namesLog = !logPath.empty() && (exitCode != 0 || !logError.empty());
    if (namesLog)
        Error(ToolApp::LogPathText(logPath, logError,
                                   besideLog && recording->IsKept() ? recording->GetPath() : wxString()));
    if (recording != nullptr && (!besideLog || (namesLog && (!recording->IsKept() || recording->IsIncomplete()))) &&
        !recording->EndText().empty())
        Error(recording->EndText());
}

}  // namespace Cli
