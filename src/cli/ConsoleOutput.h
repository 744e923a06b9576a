#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include <wx/string.h>

#include "app/InstalledOs.h"
#include "usb/USBDeviceInfo.h"

namespace ToolApp {
class CRecording;
}

namespace Cli {

// Where the console program's output goes, in one of two forms: for people (a live progress
// line on a terminal, one line per step otherwise) or for scripts (--json: one JSON object per
// line). Errors, hints and the log's path of people's form go to stderr, everything else to
// stdout. Main thread only.
class CConsoleOutput
{
public:
    // The image the update installs: its version as the engine shows it, the same as numbers,
    // and where it comes from.
    struct ImageInfo
    {
        wxString text;
        std::uint16_t version = 0;
        std::uint16_t build = 0;
        wxString origin;
    };
    // What the user answered to a question: yes, anything else, or nothing (the input ended).
    enum class Answer
    {
        Yes,
        No,
        None,
    };

    virtual ~CConsoleOutput() = default;

    // People's form on a terminal when stdout is one, else plain lines; or the JSON form.
    static std::unique_ptr<CConsoleOutput> Create(bool json);

    // A text of the update logic (a step, a status or an error of the update); error: it tells
    // of an error (CUpdateLog::IsErrorText).
    virtual void Text(const wxString& text, bool error) = 0;
    // The progress of the current step, 0..100.
    virtual void Percent(std::int32_t percent) = 0;
    // The image the update installs.
    virtual void ImageVersion(const ImageInfo& image) = 0;
    // One connected instrument (the list, or the one being updated).
    virtual void Instrument(const Fenwix::USB::CUSBDeviceInfo& info) = 0;
    // A text of the console program itself.
    virtual void Note(const wxString& text) = 0;
    // An error or warning of the console program itself (not one of the update logic).
    virtual void Error(const wxString& text) = 0;
    // What the user can do next about the failure just told (people's form: a line "Hint: ..."
    // on stderr; JSON: the result's "hint").
    virtual void Hint(const wxString& text) = 0;
    // Asks a yes/no question on the terminal; Yes only for an answer of y or yes.
    virtual Answer Confirm(const wxString& question) = 0;
    // The end: the exit status, what to say about it (empty: the last text shown), the
    // update's log (empty without one), why that log is incomplete (empty if it is not) and the
    // recording (--record; null without one).
    virtual void Result(int exitCode, const wxString& text, const wxString& logPath, const wxString& logError,
                        const ToolApp::CRecording* recording) = 0;
    // Called about every 100 ms while the program waits: a live line shows the time passing.
    virtual void Tick() {}
    // What the program is waiting for, once a reply is long in coming; empty when it came. A
    // live line shows it; other forms leave it out.
    virtual void Waiting(const wxString&) {}

    // Starts the clock of the live line's time again: the update's time counts from the user's
    // yes. (The JSON form's elapsed times count from the start of the program, so that they
    // never go back.)
    void StartClock() { m_start = std::chrono::steady_clock::now(); }
    // The result's word instead of the exit status's ("not-confirmed" for status 1, say).
    void SetResultName(const char* name) { m_resultName = name; }

    // What the list and the messages call the instrument's firmware: "OS", "update program".
    // The device record's firmware mode of an instrument that runs its update program.
    static constexpr std::uint16_t kUpdateProgramMode = ToolApp::kUpdateProgramMode;
    static wxString RunsText(std::uint16_t firmwareMode);
    // The instrument's OS version in the tool's form (ToolApp::InstalledOsText).
    static wxString OsVersionText(const Fenwix::USB::CUSBDeviceInfo& info);

protected:
    // Reads one answer line from stdin: Yes for y or yes, in any case; None at the end of the
    // input (or on Ctrl-C).
    static Answer ReadAnswer();
    // The result's word: the one set, else the exit status's.
    const char* ResultNameFor(int exitCode) const;

    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();

private:
    const char* m_resultName = nullptr;
};

}  // namespace Cli
