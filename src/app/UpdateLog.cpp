#include "app/UpdateLog.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <wx/datetime.h>
#include <wx/utils.h>

#include "app/FileNameText.h"
#include "app/LogFolder.h"
#include "app/Recording.h"

namespace ToolApp {

namespace {

CUpdateLog* g_installed = nullptr;

constexpr int kMaxAttempts = 10;

// The shape of the names this tool gives its files: update-<date>_<time>-<pid>[-<n>] (the run),
// then ".log" (its log) or ".recording.jsonl" (its recording). The length of the run's part of
// `name`; 0 when the name is not one of these: only such files are ever removed from the folder.
std::size_t OwnRunLength(const char* name)
{
    // The shape "update-DDDD-DD-DD_DD-DD-DD-" (D a digit), then the pid and an optional "-<n>".
    static const char kShape[] = "update-DDDD-DD-DD_DD-DD-DD-";
    const char* p = name;
    for (const char* shape = kShape; *shape; ++shape, ++p) {
        if (*shape == 'D' ? !std::isdigit(static_cast<unsigned char>(*p)) : *p != *shape)
            return 0;
    }
    auto digits = [&p] {
        const char* start = p;
        while (std::isdigit(static_cast<unsigned char>(*p)))
            ++p;
        return p != start;
    };
    if (!digits())
        return 0;
    if (*p == '-') {
        ++p;
        if (!digits())
            return 0;
    }
    const bool own = std::strcmp(p, CUpdateLog::kLogSuffix) == 0 || std::strcmp(p, CUpdateLog::kRecordingSuffix) == 0;
    return own ? static_cast<std::size_t>(p - name) : 0;
}

bool IsOwnFileName(const char* name)
{
    return OwnRunLength(name) != 0;
}

// Whether the run's log ends with the result of a verified update. A log that ends otherwise
// (a failure, an interruption, a tool that was killed, or one still being written) and a run
// whose log is gone count as failures.
bool Succeeded(const CLogFolder& folder, const std::string& run)
{
    std::string end = folder.ReadEnd(run + CUpdateLog::kLogSuffix, 512);
    while (!end.empty() && end.back() == '\n')
        end.pop_back();
    const std::string last = end.substr(end.find_last_of('\n') + 1);
    // "2026-12-15 08:36:14.508 info Result: success (exit status 0)"; the window's has no status.
    static const std::string kSuccess = " info Result: success";
    const std::size_t at = last.find(kSuccess);
    const std::size_t after = at + kSuccess.size();
    return at != std::string::npos && (after == last.size() || last[after] == ' ');
}

const char* LevelName(wxLogLevel level)
{
    switch (level) {
    case wxLOG_FatalError:
    case wxLOG_Error:
        return "error";
    case wxLOG_Warning:
        return "warning";
    case wxLOG_Message:
    case wxLOG_Status:
        return "info";
    default:
        return "verbose";
    }
}

}  // namespace

CUpdateLog::CUpdateLog(const wxString& program, bool toStderr)
    : m_program(program), m_toStderr(toStderr), m_previous(wxLog::SetActiveTarget(this))
{
    g_installed = this;
}

CUpdateLog::~CUpdateLog()
{
    if (wxLog::GetActiveTarget() == this)
        wxLog::SetActiveTarget(m_previous);
    if (g_installed == this)
        g_installed = nullptr;
}

CUpdateLog* CUpdateLog::Get()
{
    return g_installed;
}

wxString CUpdateLog::GetDirectory()
{
    return CLogFolder::Path();
}

bool CUpdateLog::StartUpdate(wxString& error)
{
    m_file.reset();
    m_path.clear();
    m_writeError.clear();
    const wxString directory = GetDirectory();
    if (directory.empty()) {
        error = CLogFolder::NoPathReason();
        return false;
    }
    CLogFolder folder;
    if (!folder.Open(directory, error))
        return false;

    const wxDateTime now = wxDateTime::Now();
    const wxString stem =
        wxString::Format("update-%s-%lu", now.Format("%Y-%m-%d_%H-%M-%S"), wxGetProcessId());
    wxString run;
    // A new file only, never one that is there already (a second update within the same
    // second gets a number), never through a symbolic link; readable by the user alone.
    wxString name;
    std::FILE* file = nullptr;
    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        run = attempt == 1 ? stem : wxString::Format("%s-%d", stem, attempt);
        name = run + kLogSuffix;
        bool exists = false;
        file = folder.Create(name, exists, error);
        if (file != nullptr || !exists)
            break;
    }
    if (file == nullptr)
        return false;
    m_file.reset(file);
    m_path = folder.PathOf(name);

    Write(wxString::Format("%s, log of an update started %s", m_program, now.FormatISOCombined(' ')));
    for (const wxString& line : m_held)
        Write(line);
    m_held.clear();
    Flush();
    // The update's recording goes beside its log (CRecording::UpdateStarted) and names it.
    if (CRecording* recording = CRecording::Active())
        recording->UpdateStarted(folder, run, name);
    RemoveOldFiles(folder, run);
    return true;
}

wxString CUpdateLog::CannotWriteText(const wxString& error)
{
    return wxString::Format("WARNING: The update's log cannot be written (%s). The update goes on without it.", error);
}

void CUpdateLog::EndUpdate(const wxString& result)
{
    wxLogMessage("Result: %s", result);
    m_file.reset();
    m_held.clear();
}

bool CUpdateLog::IsErrorText(const wxString& text)
{
    return text.StartsWith("ERROR: ") || text.StartsWith("Unexpected ") || text.Contains("Protocol::OnError ");
}

void CUpdateLog::LogShown(const wxString& text)
{
    if (IsErrorText(text))
        wxLogError("%s", text);
    else
        wxLogMessage("%s", text);
}

const char* CUpdateLog::FailureText(UpdateFailure why)
{
    switch (why) {
    case UpdateFailure::None:
        return "no failure";
    case UpdateFailure::Image:
        return "the image cannot be used";
    case UpdateFailure::NoInstrument:
        return "no instrument";
    case UpdateFailure::StepFailed:
        return "the instrument refused or failed a step";
    case UpdateFailure::ContactLost:
        return "contact lost or time-out";
    case UpdateFailure::VersionMismatch:
        return "version mismatch after the restart";
    }
    return "unknown";
}

void CUpdateLog::DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo&)
{
    const wxString line = wxString::Format("%s %s %s", wxDateTime::UNow().Format("%Y-%m-%d %H:%M:%S.%l"),
                                           LevelName(level), message);
    if (m_toStderr) {
        std::fputs(line.utf8_str(), stderr);
        std::fputc('\n', stderr);
    }
    if (m_file) {
        Write(line);
        // Flushed line by line, so the log tells what happened even if the tool is killed.
        Flush();
        return;
    }
    m_held.push_back(line);
    if (m_held.size() > kHeldLines)
        m_held.pop_front();
}

void CUpdateLog::Write(const wxString& line)
{
    if (std::fputs(line.utf8_str(), m_file.get()) < 0 || std::fputc('\n', m_file.get()) == EOF)
        WriteFailed(errno);
}

void CUpdateLog::Flush()
{
    if (std::fflush(m_file.get()) != 0)
        WriteFailed(errno);
}

void CUpdateLog::WriteFailed(int error)
{
    // Once: a full disk fails every line after the first.
    if (!m_writeError.empty())
        return;
    m_writeError = std::strerror(error);
    const wxString warning = CannotWriteText(wxString::Format("%s: %s", FileNameText(m_path), m_writeError));
    if (m_warn)
        m_warn(warning);
    else
        std::fprintf(stderr, "%s\n", static_cast<const char*>(warning.utf8_str()));
}

void CUpdateLog::RemoveOldFiles(const CLogFolder& folder, const wxString& keep) const
{
    // A run's files (its log and its recording) go together; the run is as new as its newest file.
    struct Run
    {
        std::chrono::system_clock::time_point written;
        std::string name;
        std::vector<std::string> files;
    };
    std::map<std::string, Run> runs;
    for (const CLogFolder::Entry& file : folder.List(IsOwnFileName)) {
        const std::string name = file.name.substr(0, OwnRunLength(file.name.c_str()));
        Run& run = runs[name];
        if (run.files.empty() || file.written > run.written)
            run.written = file.written;
        run.name = name;
        run.files.push_back(file.name);
    }
    runs.erase(std::string(keep.utf8_str()));
    // Newest first by modification time (then by name): the names cannot be trusted to sort
    // by age, the clock may have been set back, and the folder may hold files of later dates.
    std::vector<const Run*> newest;
    for (const auto& entry : runs)
        newest.push_back(&entry.second);
    std::sort(newest.begin(), newest.end(), [](const Run* a, const Run* b) {
        return std::tie(a->written, a->name) > std::tie(b->written, b->name);
    });
    const auto now = std::chrono::system_clock::now();
    // The run just started is the newest of the kKeep; a failure is kept for kKeepFailures
    // whatever came after it, so that retries cannot push the first failure's log out.
    for (std::size_t i = kKeep - 1; i < newest.size(); ++i) {
        const Run& run = *newest[i];
        if (now - run.written < kKeepFailures && !Succeeded(folder, run.name))
            continue;
        for (const std::string& file : run.files)
            folder.Remove(file);
    }
}

}  // namespace ToolApp
