/*
 * Turns what a command reports into JSON lines. The reporting methods build a string of ready JSON
 * fields, and Event wraps it with the name and the elapsed time and writes it out. Some calls
 * leave state for later ones: Text sets the step that Percent repeats, and the latest text, note
 * or error becomes the fallback text of Result. Hint writes nothing itself, so it has to come
 * before Result. Confirm stays outside this path and talks on stderr.
 */
#include "cli/JsonOutput.h"

#include <cstdio>

#include "app/Recording.h"
#include "cli/ExitCode.h"
#include "cli/StepName.h"
#include "update/Texts.h"

namespace Cli {

CJsonOutput::CJsonOutput(std::FILE* out) : m_out(out) {}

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
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_origin).count();
    // The name goes in unescaped, so it must be a plain literal. The fields are appended, not
    // formatted, so a percent sign in a text stays as it is.
    wxString line = wxString::Format("{\"event\":\"%s\",\"elapsed\":%.3f", name, elapsed);
    if (!fields.empty())
        line += "," + fields;
    line += "}\n";
    std::fputs(line.utf8_str(), m_out);
    // A stream to a pipe or file is normally buffered in blocks; without the flush a script would
    // see events late.
    std::fflush(m_out);
}

void CJsonOutput::Text(const wxString& text, bool error)
{
    m_lastText = text;
    m_step = text;
    // StepName returns string literals, so the bare pointer stays valid.
    m_stepName = StepName(text, error);
    Event("text", "\"text\":" + Quote(text) + ",\"step_name\":" + Quote(m_stepName));
}

void CJsonOutput::Percent(std::int32_t percent)
{
    // The start value of -1 lets a first 0 through. Calls with 40, 40, 41 write two events; a new
    // step at an unchanged percentage writes none.
    if (percent == m_percent)
        return;
    m_percent = percent;
    Event("progress", wxString::Format("\"percent\":%d,\"step\":", percent) + Quote(m_step) +
                          ",\"step_name\":" + Quote(m_stepName));
}

void CJsonOutput::ImageVersion(const ImageInfo& image)
{
    Event("image", wxString::Format("\"version\":%u,\"build\":%u,\"os\":%s,\"origin\":%s",
                                    static_cast<unsigned>(image.version), static_cast<unsigned>(image.build),
                                    Quote(image.text), Quote(image.origin)));
}

void CJsonOutput::Instrument(const Fenwix::USB::CUSBDeviceInfo& info)
{
    Event("instrument", wxString::Format("\"name\":%s,\"serial\":%s,\"port\":%s,\"runs\":%s,\"version\":%u,"
                                         "\"build\":%u,\"os\":%s",
                                         Quote(Texts::FromPort(info.GetProduct())),
                                         Quote(Texts::FromPort(info.GetSerialNumber())),
                                         Quote(Texts::FromPort(info.GetPortChain())),
                                         Quote(RunsText(info.GetFirmwareMode())), info.GetOsVersion(),
                                         info.GetOsBuild(), Quote(OsVersionText(info))));
}

void CJsonOutput::Note(const wxString& text)
{
    // The step is left alone, so later progress still names the last Text.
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

CConsoleOutput::Answer CJsonOutput::Confirm(const wxString& question)
{
    // On stderr the question cannot break up the JSON lines on stdout.
    std::fputs((question + " [y/N] ").utf8_str(), stderr);
    std::fflush(stderr);
    return ReadAnswer();
}

void CJsonOutput::Result(int exitCode, const wxString& text, const wxString& logPath, const wxString& logError,
                         const ToolApp::CRecording* recording)
{
    // Without a kept recording the value is a bare null, not a quoted string.
    Event("result", wxString::Format("\"exit_code\":%d,\"result\":\"%s\",\"text\":%s,\"hint\":%s,\"log\":%s,"
                                     "\"log_error\":%s,\"recording\":%s",
                                     exitCode, ResultNameFor(exitCode), Quote(text.empty() ? m_lastText : text),
                                     Quote(m_hint), Quote(logPath), Quote(logError),
                                     recording != nullptr && recording->IsKept() ? Quote(recording->GetPath())
                                                                                 : "null"));
}

}  // namespace Cli
