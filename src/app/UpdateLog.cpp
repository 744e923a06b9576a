#include "app/UpdateLog.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include <wx/datetime.h>
#include <wx/utils.h>

#include "app/FileNameText.h"
#include "app/LogFolder.h"
#include "driver/ExchangeRecorder.h"

namespace ToolApp {

namespace {

CUpdateLog* g_installed = nullptr;

constexpr int kMaxAttempts = 10;

// The names this tool gives its files (update-<date>_<time>-<pid>[-<n>].log): only these are
// ever removed from the folder.
bool IsOwnFileName(const char* name)
{
    // The shape "update-DDDD-DD-DD_DD-DD-DD-" (D a digit), then the pid, an optional "-<n>" and
    // ".log".
    static const char kShape[] = "update-DDDD-DD-DD_DD-DD-DD-";
    const char* p = name;
    for (const char* shape = kShape; *shape; ++shape, ++p) {
        if (*shape == 'D' ? !std::isdigit(static_cast<unsigned char>(*p)) : *p != *shape)
            return false;
    }
    auto digits = [&p] {
        const char* start = p;
        while (std::isdigit(static_cast<unsigned char>(*p)))
            ++p;
        return p != start;
    };
    if (!digits())
        return false;
    if (*p == '-') {
        ++p;
        if (!digits())
            return false;
    }
    return std::strcmp(p, ".log") == 0;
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
    // A new file only, never one that is there already (a second update within the same
    // second gets a number), never through a symbolic link; readable by the user alone.
    wxString name;
    std::FILE* file = nullptr;
    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        name = attempt == 1 ? stem + ".log" : wxString::Format("%s-%d.log", stem, attempt);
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
    RemoveOldFiles(folder, name);
    // The recording names its log by the file's name alone: the folder is in the user's home.
    if (Driver::CExchangeRecorder* recorder = Driver::CExchangeRecorder::Active())
        recorder->LogFile(std::string(name.utf8_str()));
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
    // Newest first by modification time (then by name): the names cannot be trusted to sort
    // by age, the clock may have been set back, and the folder may hold files of later dates.
    std::vector<CLogFolder::Entry> files = folder.List(IsOwnFileName);
    const std::string kept(keep.utf8_str());
    files.erase(std::remove_if(files.begin(), files.end(), [&kept](const CLogFolder::Entry& e) { return e.second == kept; }),
                files.end());
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a > b; });
    // The file just opened is the newest of the kKeep.
    for (std::size_t i = kKeep - 1; i < files.size(); ++i)
        folder.Remove(files[i].second);
}

}  // namespace ToolApp
