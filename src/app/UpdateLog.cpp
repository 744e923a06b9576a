#include "app/UpdateLog.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <wx/datetime.h>
#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>

namespace ToolApp {

namespace {

CUpdateLog* g_installed = nullptr;

const char* const kFolderName = "hx-os-update";
const char* const kFilePattern = "update-*.log";
constexpr int kMaxAttempts = 10;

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

wxString HomeDirectory()
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return home;
    const passwd* entry = getpwuid(getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? wxString(entry->pw_dir) : wxString("/tmp");
}

// mkdir -p, private to the user (the logs name the user's instruments).
bool MakeFolders(const wxString& path, wxString& error)
{
    if (wxFileName::Mkdir(path, 0700, wxPATH_MKDIR_FULL) && wxFileName::IsDirWritable(path))
        return true;
    error = wxString::Format("the folder %s cannot be created or written", path);
    return false;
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
    // A relative path is to be ignored, as the XDG base directory rules say.
    const char* state = std::getenv("XDG_STATE_HOME");
    const wxString base = state != nullptr && state[0] == '/' ? wxString(state) : HomeDirectory() + "/.local/state";
    return base + "/" + kFolderName;
}

bool CUpdateLog::StartUpdate(wxString& error)
{
    m_file.reset();
    m_path.clear();
    const wxString directory = GetDirectory();
    if (!MakeFolders(directory, error))
        return false;

    const wxDateTime now = wxDateTime::Now();
    const wxString stem = wxString::Format("%s/update-%s-%ld", directory, now.Format("%Y-%m-%d_%H-%M-%S"),
                                           static_cast<long>(getpid()));
    // A new file only, never one that is there already (a second update within the same
    // second gets a number); readable by the user alone.
    wxString path;
    int descriptor = -1;
    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        path = attempt == 1 ? stem + ".log" : wxString::Format("%s-%d.log", stem, attempt);
        descriptor = ::open(path.fn_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descriptor >= 0 || errno != EEXIST)
            break;
    }
    std::FILE* file = descriptor >= 0 ? fdopen(descriptor, "w") : nullptr;
    if (file == nullptr) {
        error = wxString::Format("%s: %s", path, std::strerror(errno));
        if (descriptor >= 0)
            ::close(descriptor);
        return false;
    }
    m_file.reset(file);
    m_path = path;

    Write(wxString::Format("%s, log of an update started %s", m_program, now.FormatISOCombined(' ')));
    for (const wxString& line : m_held)
        Write(line);
    m_held.clear();
    std::fflush(m_file.get());
    RemoveOldFiles(directory);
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
        std::fflush(m_file.get());
        return;
    }
    m_held.push_back(line);
    if (m_held.size() > kHeldLines)
        m_held.pop_front();
}

void CUpdateLog::Write(const wxString& line)
{
    std::fputs(line.utf8_str(), m_file.get());
    std::fputc('\n', m_file.get());
}

void CUpdateLog::RemoveOldFiles(const wxString& directory) const
{
    wxDir folder(directory);
    if (!folder.IsOpened())
        return;
    std::vector<wxString> names;
    wxString name;
    for (bool found = folder.GetFirst(&name, kFilePattern, wxDIR_FILES); found; found = folder.GetNext(&name))
        names.push_back(name);
    if (names.size() <= kKeep)
        return;
    // The names start with the date and time, so they sort from the oldest.
    std::sort(names.begin(), names.end());
    for (std::size_t i = 0; i + kKeep < names.size(); ++i)
        wxRemoveFile(directory + "/" + names[i]);
}

}  // namespace ToolApp
