#pragma once

#include <chrono>

#include "cli/ConsoleOutput.h"

namespace Cli {

// Output for scripts (--json): one JSON object per line on stdout, each with "event" and
// "elapsed" (seconds since the start):
//   {"event":"image","version":"v2.05, build 1234","origin":"carried"}
//   {"event":"instrument","name":"Vell Karsto HX","serial":"SIM-0001","runs":"OS",
//    "version":100,"build":1,"os":"v1.00"}
//   {"event":"text","text":"Sending update..."}     a text of the update logic
//   {"event":"progress","percent":40,"step":"Sending update..."}   only when the value changes
//   {"event":"note","text":"..."}, {"event":"error","text":"..."}   the program's own texts
//   {"event":"result","exit_code":0,"result":"success","text":"...","hint":"...","log":"..."}
//   always last; its text is the last text, note or error unless the command gives one, its
//   hint what to do next after a failure (empty otherwise)
// A confirmation question goes to stderr; the answer is read from stdin.
class CJsonOutput : public CConsoleOutput
{
public:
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

    // text as a JSON string, quotes included.
    static wxString Quote(const wxString& text);

private:
    // Writes {"event":<name>,"elapsed":<s>,<fields>} and a newline.
    void Event(const char* name, const wxString& fields);

    std::int32_t m_percent = -1;
    wxString m_lastText;  // of a text, note or error: the result's text unless one is given
    wxString m_hint;      // the result's hint
    wxString m_step;      // the last text of the update logic: the step a progress belongs to
};

}  // namespace Cli
