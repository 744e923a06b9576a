#include "cli/JsonOutput.h"

#include <cstdio>

#include "app/Recording.h"
#include "cli/ExitCode.h"
#include "update/Texts.h"

namespace Cli {

wxString CJsonOutput::Quote(const wxString& text)
{
    wxString quoted = "\"";
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
        const wxUniChar c = *it;
        if (c == '"')
            quoted += "\\\"";
        else if (c == '\\')
            quoted += "\\\\";
        else if (c == '\n')
            quoted += "\\n";
        else if (c == '\r')
            quoted += "\\r";
        else if (c == '\t')
            quoted += "\\t";
        else if (c.GetValue() < 0x20 || (c.GetValue() >= 0x7F && c.GetValue() <= 0x9F))  // C0, DEL, C1
            quoted += wxString::Format("\\u%04x", static_cast<unsigned>(c.GetValue()));
        else
            quoted += c;
    }
    return quoted + "\"";
}

void CJsonOutput::Event(const char* name, const wxString& fields)
{
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    wxString line = wxString::Format("{\"event\":\"%s\",\"elapsed\":%.3f", name, elapsed);
    if (!fields.empty())
        line += "," + fields;
    line += "}\n";
    std::fputs(line.utf8_str(), stdout);
    std::fflush(stdout);
}

void CJsonOutput::Text(const wxString& text)
{
    m_lastText = text;
    m_step = text;
    Event("text", "\"text\":" + Quote(text));
}

void CJsonOutput::Percent(std::int32_t percent)
{
    if (percent == m_percent)
        return;
    m_percent = percent;
    Event("progress", wxString::Format("\"percent\":%d,\"step\":", percent) + Quote(m_step));
}

void CJsonOutput::ImageVersion(const wxString& version, const wxString& origin)
{
    Event("image", "\"version\":" + Quote(version) + ",\"origin\":" + Quote(origin));
}

void CJsonOutput::Instrument(const Fenwix::USB::CUSBDeviceInfo& info)
{
    Event("instrument", wxString::Format("\"name\":%s,\"serial\":%s,\"runs\":%s,\"version\":%u,\"build\":%u,\"os\":%s",
                                         Quote(Texts::FromPort(info.GetProduct())),
                                         Quote(Texts::FromPort(info.GetSerialNumber())),
                                         Quote(RunsText(info.GetFirmwareMode())), info.GetOsVersion(),
                                         info.GetOsBuild(), Quote(OsVersionText(info))));
}

void CJsonOutput::Note(const wxString& text)
{
    m_lastText = text;
    Event("note", "\"text\":" + Quote(text));
}

void CJsonOutput::Error(const wxString& text)
{
    m_lastText = text;
    Event("error", "\"text\":" + Quote(text));
}

void CJsonOutput::Hint(const wxString& text)
{
    m_hint = text;
}

bool CJsonOutput::Confirm(const wxString& question)
{
    std::fputs((question + " [y/N] ").utf8_str(), stderr);
    std::fflush(stderr);
    return ReadYes();
}

void CJsonOutput::Result(int exitCode, const wxString& text, const wxString& logPath, const wxString& logError,
                         const ToolApp::CRecording* recording)
{
    Event("result", wxString::Format("\"exit_code\":%d,\"result\":\"%s\",\"text\":%s,\"hint\":%s,\"log\":%s,"
                                     "\"log_error\":%s,\"recording\":%s",
                                     exitCode, ResultNameFor(exitCode), Quote(text.empty() ? m_lastText : text),
                                     Quote(m_hint), Quote(logPath), Quote(logError),
                                     recording != nullptr && recording->IsKept() ? Quote(recording->GetPath())
                                                                                 : "null"));
}

}  // namespace Cli
