#include "cli/ConsoleProgress.h"

#include <wx/log.h>

#include "app/UpdateLog.h"
#include "cli/ConsoleOutput.h"

namespace Cli {

CConsoleProgress::CConsoleProgress(CConsoleOutput& output) : m_output(output) {}

void CConsoleProgress::SetPercent(std::int32_t percent)
{
    // The log keeps the ends of each phase, not every step between.
    if ((percent == 0 || percent == 100) && percent != m_percent)
        wxLogMessage("Progress %d%%", percent);
    m_percent = percent;
    m_output.Percent(percent);
}

void CConsoleProgress::ShowMessage(const wxString& text)
{
    Show(text);
}

void CConsoleProgress::ShowStatus(const wxString& text)
{
    Show(text);
}

void CConsoleProgress::Show(const wxString& text)
{
    ToolApp::CUpdateLog::LogShown(text);
    m_lastText = text;
    if (!m_quiet)
        m_output.Text(text, ToolApp::CUpdateLog::IsErrorText(text));
}

void CConsoleProgress::ShowImageVersion(const wxString& text)
{
    // The image is checked before the instrument is looked for and again by the update's engine.
    if (text == m_imageVersion)
        return;
    wxLogMessage("OS image %s: %s", m_imageOrigin, text);
    m_imageVersion = text;
}

void CConsoleProgress::EnableUpdate(bool enable)
{
    m_updateOffered = enable;
}

}  // namespace Cli
