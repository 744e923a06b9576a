#pragma once

#include <chrono>
#include <cstdio>

#include "cli/ConsoleOutput.h"

namespace Cli {

// Output for scripts (--json): one JSON object per line on stdout, each with "event" and
// "elapsed" (seconds since the program started, from a steady clock: never less than the line
// before). A key has one type in every event (version and build are numbers wherever they are):
//   {"event":"image","version":205,"build":1234,"os":"v2.05, build 1234","origin":"carried by the tool"}
//   {"event":"instrument","name":"Vell Karsto HX","serial":"SIM-0001","port":"1-1","runs":"OS",
//    "version":100,"build":1,"os":"v1.00"}
//   {"event":"text","text":"Sending update...","step_name":"sending"}   a text of the update logic
//   {"event":"progress","percent":40,"step":"Sending update...","step_name":"sending"}
//                                                                 only when the value changes
//   {"event":"note","text":"..."}, {"event":"error","text":"..."}   the program's own texts
//   {"event":"result","exit_code":0,"result":"success","text":"...","hint":"...","log":"..."}
//   always last; its text is the last text, note or error unless the command gives one, its
//   hint what to do next after a failure (empty otherwise)
// "step_name" is the text's stable machine name (StepName.h). A confirmation question goes to
// stderr; the answer is read from stdin.
class CJsonOutput : public CConsoleOutput
{
public:
    // out: where the lines go; not owned, must stay open while this object writes.
    explicit CJsonOutput(std::FILE* out = stdout);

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

    // text as a JSON string, quotes included.
    static wxString Quote(const wxString& text);

private:
    // Writes {"event":<name>,"elapsed":<s>,<fields>} and a newline.
    void Event(const char* name, const wxString& fields);

    std::FILE* const m_out;  // not owned
    // The elapsed times count from here: unlike the live line's clock, never started again.
    const std::chrono::steady_clock::time_point m_origin = std::chrono::steady_clock::now();
    std::int32_t m_percent = -1;
    wxString m_lastText;   // of a text, note or error: the result's text unless one is given
    wxString m_hint;       // the result's hint
    wxString m_step;       // the last text of the update logic: the step a progress belongs to
    const char* m_stepName = "other";
};

}  // namespace Cli
