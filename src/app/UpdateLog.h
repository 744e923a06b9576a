#pragma once

#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>

#include <wx/log.h>
#include <wx/string.h>

#include "update/UpdateFailure.h"

namespace ToolApp {

class CLogFolder;

// The framework's log target of both programs: one file per update under the user's state
// folder (CLogFolder: $XDG_STATE_HOME/hx-os-update, by default ~/.local/state/hx-os-update;
// %LOCALAPPDATA%\hx-os-update on Windows), with the update's recording beside it (CRecording).
// A run's log and recording are pruned together: the newest kKeep runs are kept (by
// modification time; only files named as this class names them), and besides them every
// failure younger than kKeepFailures. The folder must be the user's own real folder (no
// symbolic link) and is made private (0700). What is logged before an update starts (the
// tool's version, the image, the instrument's identity, the texts shown) is held in memory and
// opens the update's file.
// With `toStderr` (--verbose) every line also goes to stderr as it is logged.
//
// A line: "2026-12-15 08:12:28.123 info Sending update...". Levels: error, warning, info, and
// verbose (one line per frame sent or received, only when the framework's log is verbose).
//
// Installs itself as the active target on construction and puts the previous one back on
// destruction. Main thread only, like the framework's logging from the update logic.
class CUpdateLog : public wxLog
{
public:
    static constexpr std::size_t kKeep = 20;
    // A run whose log does not end with a verified update's result is a failure's.
    static constexpr std::chrono::hours kKeepFailures{24 * 30};
    // A run's files: "update-<date>_<time>-<pid>[-<n>]" and one of these.
    static constexpr const char* kLogSuffix = ".log";
    static constexpr const char* kRecordingSuffix = ".recording.jsonl";

    // `program` heads every file ("hx-os-update-cli 1.0").
    CUpdateLog(const wxString& program, bool toStderr);
    ~CUpdateLog() override;
    CUpdateLog(const CUpdateLog&) = delete;
    CUpdateLog& operator=(const CUpdateLog&) = delete;

    // The installed log of the process, or null.
    static CUpdateLog* Get();
    // The folder the files go to; empty when the system names none (neither XDG_STATE_HOME nor
    // HOME on Linux).
    static wxString GetDirectory();

    // Opens the file of a new update and writes into it what was logged since the last update
    // ended, starts the active recording's file beside it (CRecording::UpdateStarted), then
    // prunes the folder's older runs (never the new one).
    // False, with the reason in `error`, when the file cannot be written: the update may go
    // on, logged to stderr only with `toStderr`.
    bool StartUpdate(wxString& error);
    // The warning both programs give when StartUpdate fails, with its `error`.
    static wxString CannotWriteText(const wxString& error);
    // Whether an update's file is open: StartUpdate succeeded and EndUpdate has not come yet.
    bool IsUpdating() const { return m_file != nullptr; }
    // Writes the update's result and closes its file; the next lines are held for the next one.
    void EndUpdate(const wxString& result);
    // Why an update failed, in words for the result line: "contact lost or time-out".
    static const char* FailureText(UpdateFailure why);
    // Logs a text either program shows: at level error when it tells of an error (the tool's
    // "ERROR: " texts, port errors, replies out of turn), else at level info.
    static void LogShown(const wxString& text);
    // Whether a text either program shows tells of an error, as LogShown decides.
    static bool IsErrorText(const wxString& text);
    // The path of the last update's file; empty when none could be written.
    const wxString& GetPath() const { return m_path; }
    // Why the last update's file could not be written completely (a full disk, say); empty
    // while it is complete.
    const wxString& GetWriteError() const { return m_writeError; }
    // Where the one warning about a failed write goes (CannotWriteText); stderr by default.
    void SetWarningOutput(std::function<void(const wxString&)> warn) { m_warn = std::move(warn); }

protected:
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) override;

private:
    struct FileCloser
    {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    void Write(const wxString& line);
    void Flush();
    // Notes the first failed write or flush of the file and warns about it.
    void WriteFailed(int error);
    // Removes the tool's runs of the folder but the newest kKeep - 1 besides the run `keep` and
    // the failures younger than kKeepFailures.
    void RemoveOldFiles(const CLogFolder& folder, const wxString& keep) const;

    static constexpr std::size_t kHeldLines = 500;

    wxString m_program;
    bool m_toStderr;
    wxLog* m_previous;                                 // owned by the framework; put back at the end
    std::unique_ptr<std::FILE, FileCloser> m_file;     // the running update's file, or null
    wxString m_path;
    std::deque<wxString> m_held;                       // lines since the last update ended
    wxString m_writeError;
    std::function<void(const wxString&)> m_warn;
};

}  // namespace ToolApp
