/*
 * Locates the log folder, opens it once and does the log's file work relative to that one
 * directory descriptor. Open makes the path, checks the folder it really opened and stores the
 * descriptor in m_handle; creating, listing, reading and removing then go through it, so renaming
 * or replacing the path afterwards does not redirect them. Those calls use m_handle without a
 * test, so an Open that succeeded must come first. m_path only feeds PathOf.
 */
#include "app/LogFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/filename.h>

#include "app/FileDescriptor.h"
#include "app/FileNameText.h"

namespace ToolApp {

namespace {

const char* const kFolderName = "hx-os-update";

}  // namespace

struct CLogFolder::Handle
{
    explicit Handle(int descriptor) : folder(descriptor) {}
    CFileDescriptor folder;
};

// With XDG_STATE_HOME "/s" the result is "/s/hx-os-update"; with it unset, empty or "s", HOME
// "/home/u" gives "/home/u/.local/state/hx-os-update".
wxString CLogFolder::Path()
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

const char* CLogFolder::NoPathReason()
{
    return "neither XDG_STATE_HOME nor HOME names a folder for it";
}

// Both are defaulted here, where Handle is complete: the header only declares it, and unique_ptr
// needs the full type to delete it.
CLogFolder::CLogFolder() = default;
CLogFolder::~CLogFolder() = default;

// mkdir -p; folders made on the way are private to the user (the logs name the user's
// instruments). The folder itself is then opened without following a symbolic link, must be a
// folder of the user's own, and is made 0700 if it is not: it is pruned, so it must be the
// user's and nobody else's.
bool CLogFolder::Open(const wxString& path, wxString& error)
{
    // Dropped first, so a failed Open leaves no folder open, not even one from an earlier call.
    m_handle.reset();
    const wxString shown = FileNameText(path);
    if (!wxFileName::Mkdir(path, 0700, wxPATH_MKDIR_FULL)) {
        error = wxString::Format("the folder %s cannot be created", shown);
        return false;
    }
    CFileDescriptor folder(::open(path.fn_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (folder.Get() < 0 || fstat(folder.Get(), &info) != 0) {
        // Saved before lstat, which can overwrite errno. The lstat only chooses the wording: the
        // open has already failed, and its error does not say plainly that a link was the cause.
        const int why = errno;
        struct stat link {};
        error = lstat(path.fn_str(), &link) == 0 && S_ISLNK(link.st_mode)
                    ? wxString::Format("the folder %s is a symbolic link", shown)
                    : wxString::Format("%s: %s", shown, std::strerror(why));
        return false;
    }
    // Asked of the open descriptor, so the answer is about the folder that will be used, whatever
    // the path names by now.
    if (info.st_uid != geteuid()) {
        error = wxString::Format("the folder %s belongs to another user", shown);
        return false;
    }
    // The mask takes in the set-id and sticky bits too: 0755 and 02700 are both reset, while 0700
    // needs no call.
    if ((info.st_mode & 07777) != 0700 && fchmod(folder.Get(), 0700) != 0) {
        error = wxString::Format("%s: %s", shown, std::strerror(errno));
        return false;
    }
    m_handle = std::make_unique<Handle>(folder.Release());
    m_path = path;
    return true;
}

wxString CLogFolder::PathOf(const wxString& name) const
{
    return m_path + "/" + name;
}

std::FILE* CLogFolder::Create(const wxString& name, bool& exists, wxString& error)
{
    exists = false;
    // O_EXCL makes the test for the name and the creation one step, so two runs that pick the same
    // name cannot both get it. The name must be a bare file name: openat ignores the folder for an
    // absolute one.
    const int descriptor = ::openat(m_handle->folder.Get(), name.fn_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    std::FILE* file = descriptor >= 0 ? fdopen(descriptor, "w") : nullptr;
    // Reached when openat failed or when fdopen did; in the second case the descriptor is still
    // open and is closed below. errno is saved before the text calls can change it.
    if (file == nullptr) {
        const int why = errno;
        exists = why == EEXIST;
        error = wxString::Format("%s: %s", FileNameText(PathOf(name)), std::strerror(why));
        if (descriptor >= 0)
            ::close(descriptor);
    }
    return file;
}

std::vector<CLogFolder::Entry> CLogFolder::List(bool (*own)(const char* name)) const
{
    std::vector<Entry> files;
    const int folder = m_handle->folder.Get();
    const int listing = ::dup(folder);
    DIR* entries = listing >= 0 ? fdopendir(listing) : nullptr;
    if (entries == nullptr) {
        if (listing >= 0)
            ::close(listing);
        return files;
    }
    while (const dirent* entry = readdir(entries)) {
        struct stat info {};
        // A file that vanished since readdir fails the fstatat and is skipped; "." and ".." are no
        // regular files.
        if (!own(entry->d_name) || fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode))
            continue;
        const auto since = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
        files.push_back(
            {entry->d_name, std::chrono::system_clock::time_point(
                                std::chrono::duration_cast<std::chrono::system_clock::duration>(since))});
    }
    closedir(entries);
    return files;
}

std::string CLogFolder::ReadEnd(const std::string& name, std::size_t size) const
{
    // Non-blocking and without a controlling terminal: what is there is known only once open.
    CFileDescriptor file(
        ::openat(m_handle->folder.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (file.Get() < 0 || fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::string();
    // With size 2000, a file of 5000 bytes is read from 3000, and one of 800 bytes from 0, giving
    // 800.
    const off_t start = info.st_size > static_cast<off_t>(size) ? info.st_size - static_cast<off_t>(size) : 0;
    std::string text(static_cast<std::size_t>(info.st_size - start), '\0');
    const ssize_t read = pread(file.Get(), text.data(), text.size(), start);
    // Cut to what was really read: fewer bytes if the file shrank after fstat, none on an error
    // (-1).
    text.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
    return text;
}

void CLogFolder::Remove(const std::string& name) const
{
    unlinkat(m_handle->folder.Get(), name.c_str(), 0);
}

}  // namespace ToolApp
