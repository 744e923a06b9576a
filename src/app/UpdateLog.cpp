#include "app/UpdateLog.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/datetime.h>
#include <wx/filename.h>

#include "app/FileDescriptor.h"
#include "app/FileNameText.h"
#include "driver/ExchangeRecorder.h"

namespace ToolApp {

namespace {

CUpdateLog* g_installed = nullptr;

const char* const kFolderName = "hx-os-update";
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

// mkdir -p; folders made on the way are private to the user (the logs name the user's
// instruments). The folder itself is then opened without following a symbolic link, must be a
// folder of the user's own, and is made 0700 if it is not: it is pruned, so it must be the
// user's and nobody else's. Returns its descriptor, or -1 with the reason in `error`.
int OpenFolder(const wxString& path, wxString& error)
{
    const wxString shown = FileNameText(path);
    if (!wxFileName::Mkdir(path, 0700, wxPATH_MKDIR_FULL)) {
        error = wxString::Format("the folder %s cannot be created", shown);
        return -1;
    }
    CFileDescriptor folder(::open(path.fn_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (folder.Get() < 0 || fstat(folder.Get(), &info) != 0) {
        const int why = errno;
        struct stat link {};
        error = lstat(path.fn_str(), &link) == 0 && S_ISLNK(link.st_mode)
                    ? wxString::Format("the folder %s is a symbolic link", shown)
                    : wxString::Format("%s: %s", shown, std::strerror(why));
        return -1;
    }
    if (info.st_uid != geteuid()) {
        error = wxString::Format("the folder %s belongs to another user", shown);
        return -1;
    }
    if ((info.st_mode & 07777) != 0700 && fchmod(folder.Get(), 0700) != 0) {
        error = wxString::Format("%s: %s", shown, std::strerror(errno));
        return -1;
    }
    return folder.Release();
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
    if (state != nullptr && state[0] == '/')
        return wxString(state) + "/" + kFolderName;
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return wxString(home) + "/.local/state/" + kFolderName;
    return wxString();
}

bool CUpdateLog::StartUpdate(wxString& error)
{
    m_file.reset();
    m_path.clear();
    m_writeError.clear();
    const wxString directory = GetDirectory();
    if (directory.empty()) {
        error = "neither XDG_STATE_HOME nor HOME names a folder for it";
        return false;
    }
    const CFileDescriptor folder(OpenFolder(directory, error));
    if (folder.Get() < 0)
        return false;

    const wxDateTime now = wxDateTime::Now();
    const wxString stem =
        wxString::Format("update-%s-%ld", now.Format("%Y-%m-%d_%H-%M-%S"), static_cast<long>(getpid()));
    // A new file only, never one that is there already (a second update within the same
    // second gets a number), never through a symbolic link; readable by the user alone.
    wxString name;
    int descriptor = -1;
    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        name = attempt == 1 ? stem + ".log" : wxString::Format("%s-%d.log", stem, attempt);
        descriptor = ::openat(folder.Get(), name.fn_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor >= 0 || errno != EEXIST)
            break;
    }
    std::FILE* file = descriptor >= 0 ? fdopen(descriptor, "w") : nullptr;
    if (file == nullptr) {
        const int why = errno;
        error = wxString::Format("%s: %s", FileNameText(directory + "/" + name), std::strerror(why));
        if (descriptor >= 0)
            ::close(descriptor);
        return false;
    }
    m_file.reset(file);
    m_path = directory + "/" + name;

    Write(wxString::Format("%s, log of an update started %s", m_program, now.FormatISOCombined(' ')));
    for (const wxString& line : m_held)
        Write(line);
    m_held.clear();
    Flush();
    RemoveOldFiles(folder.Get(), name);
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

void CUpdateLog::LogShown(const wxString& text)
{
    const bool error = text.StartsWith("ERROR: ") || text.StartsWith("Unexpected ") ||
                       text.Contains("Protocol::OnError ");
    if (error)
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

void CUpdateLog::RemoveOldFiles(int folder, const wxString& keep) const
{
    const int listing = ::dup(folder);
    DIR* entries = listing >= 0 ? fdopendir(listing) : nullptr;
    if (entries == nullptr) {
        if (listing >= 0)
            ::close(listing);
        return;
    }
    // Newest first by modification time (then by name): the names cannot be trusted to sort
    // by age, the clock may have been set back, and the folder may hold files of later dates.
    std::vector<std::tuple<timespec, std::string>> files;
    const std::string kept(keep.fn_str());
    while (const dirent* entry = readdir(entries)) {
        struct stat info {};
        if (!IsOwnFileName(entry->d_name) || kept == entry->d_name ||
            fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        files.emplace_back(info.st_mtim, entry->d_name);
    }
    closedir(entries);
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
        const timespec& x = std::get<0>(a);
        const timespec& y = std::get<0>(b);
        return std::tie(x.tv_sec, x.tv_nsec, std::get<1>(a)) > std::tie(y.tv_sec, y.tv_nsec, std::get<1>(b));
    });
    // The file just opened is the newest of the kKeep.
    for (std::size_t i = kKeep - 1; i < files.size(); ++i)
        unlinkat(folder, std::get<1>(files[i]).c_str(), 0);
}

}  // namespace ToolApp
