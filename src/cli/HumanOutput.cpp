#include "cli/HumanOutput.h"

#include <algorithm>
#include <cstdio>

#include "app/Hints.h"
#include "app/Recording.h"
#include "update/Texts.h"

namespace Cli {

namespace {

constexpr int kBarWidth = 30;
constexpr int kTextWidth = 36;

void Put(std::FILE* to, const wxString& text)
{
    std::fputs(text.utf8_str(), to);
}

void PutLine(std::FILE* to, const wxString& text)
{
    Put(to, text + "\n");
    std::fflush(to);
}

}  // namespace

CHumanOutput::CHumanOutput(bool terminal) : m_terminal(terminal) {}

long CHumanOutput::ElapsedSeconds() const
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - m_start).count());
}

void CHumanOutput::Text(const wxString& text)
{
    // The engine often shows a text as status and as message: one line is enough.
    if (text == m_step)
        return;
    EndLiveLine();
    m_step = text;
    m_percent = -1;
    m_waiting.clear();
    if (m_terminal) {
        m_live = true;
        DrawLiveLine();
    } else {
        PutLine(stdout, text);
    }
}

void CHumanOutput::Percent(std::int32_t percent)
{
    m_percent = std::clamp<std::int32_t>(percent, 0, 100);
    if (m_live)
        DrawLiveLine();
}

void CHumanOutput::Tick()
{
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

void CHumanOutput::DrawLiveLine()
{
    m_drawnSecond = ElapsedSeconds();
    wxString line = "\r\033[K" + m_step;
    // The line would not fit the terminal with both: what is awaited tells more than a bar that
    // does not move.
    if (m_percent >= 0 && m_waiting.empty()) {
        const int filled = m_percent * kBarWidth / 100;
        line += wxString(' ', static_cast<size_t>(std::max(1, kTextWidth - static_cast<int>(m_step.length()))));
        line += "[" + wxString('#', static_cast<size_t>(filled)) + wxString(' ', static_cast<size_t>(kBarWidth - filled)) + "]";
        line += wxString::Format(" %3d%%", m_percent);
    }
    line += wxString::Format("  %ld:%02ld", m_drawnSecond / 60, m_drawnSecond % 60);
    if (!m_waiting.empty())
        line += "  " + m_waiting;
    Put(stdout, line);
    std::fflush(stdout);
}

void CHumanOutput::EndLiveLine()
{
    if (!m_live)
        return;
    Put(stdout, "\n");
    std::fflush(stdout);
    m_live = false;
}

void CHumanOutput::ImageVersion(const wxString& version, const wxString& origin)
{
    Note(wxString::Format("OS image: %s (%s)", version, origin));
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

bool CHumanOutput::Confirm(const wxString& question)
{
    EndLiveLine();
    // Piped or redirected, stdout may be read by nobody until the end: the question would
    // never be seen, and the program would seem to hang.
    std::FILE* to = m_terminal ? stdout : stderr;
    Put(to, question + " [y/N] ");
    std::fflush(to);
    return ReadYes();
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
