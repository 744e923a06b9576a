/*
 * Works in the log folder by full paths made with PathOf, while the handle that Open stores in
 * m_handle pins the folder those paths lead to. Open makes the folder, then checks in turn that it
 * is no link, is a directory and has the right owner, and stores the handle only at the end; the
 * other file calls count on that having succeeded. File names are UTF-8 in the std::string
 * interface and UTF-16 in the system calls, converted on each way.
 */
#include "app/LogFolder.h"

#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ratio>
#include <vector>

#include <wx/filename.h>
#include <wx/utils.h>

#include "app/FileNameText.h"
#include "platform/Error.h"

namespace ToolApp {

namespace {

const char* const kFolderName = "hx-os-update";

// The system's text of an error number (FormatMessageA).
wxString SystemText(DWORD error)
{
    return wxString::FromUTF8(Platform::ErrorText(static_cast<int>(error)).c_str());
}

// Whether `sid` is the user this process runs as, or the owner it gives the files it makes
// (the Administrators group for an elevated administrator).
bool IsOwnSid(PSID sid)
{
    // When the token cannot be opened the answer is no, so Open refuses the folder.
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    bool own = false;
    for (const TOKEN_INFORMATION_CLASS which : {TokenUser, TokenOwner}) {
        DWORD size = 0;
        // This call has no buffer and is expected to fail: it only reports the size needed, and
        // the second call fills a buffer of that size.
        GetTokenInformation(token, which, nullptr, 0, &size);
        std::vector<unsigned char> buffer(size);
        if (size == 0 || !GetTokenInformation(token, which, buffer.data(), size, &size))
            continue;
        // The SID lies inside the buffer, so it must be compared before this pass of the loop ends
        // and frees it.
        PSID mine = which == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                       : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
        own = own || EqualSid(sid, mine);
    }
    CloseHandle(token);
    return own;
}

// A file time (100 ns units since 1601) as the system clock's (since 1970).
std::chrono::system_clock::time_point SystemTime(const FILETIME& time)
{
    constexpr std::int64_t kFrom1601To1970 = 116444736000000000;
    // The high half is widened before the shift, as a 32-bit value cannot be shifted by 32. A file
    // time of 116444736010000000 leaves 10000000 ticks, one second after the start of 1970.
    const std::int64_t ticks =
        ((std::int64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime) - kFrom1601To1970;
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>(ticks)));
}

}  // namespace

// The folder is held open, without sharing its deletion, for as long as the log works in it:
// it can then neither be removed nor renamed and replaced (by a junction, say) meanwhile.
struct CLogFolder::Handle
{
    explicit Handle(HANDLE folder) : folder(folder) {}
    ~Handle() { CloseHandle(folder); }
    // A copy would close the same folder handle twice.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE folder;
};

wxString CLogFolder::Path()
{
    wxString local;
    // A relative value is refused like a missing one, since it would depend on the current
    // directory.
    if (!wxGetEnv("LOCALAPPDATA", &local) || !wxFileName(local).IsAbsolute())
        return wxString();
    return local + "\\" + kFolderName;
}

const char* CLogFolder::NoPathReason()
{
    return "LOCALAPPDATA names no folder for it";
}

// Defaulted here because unique_ptr needs the complete Handle, which the header only declares.
CLogFolder::CLogFolder() = default;
CLogFolder::~CLogFolder() = default;

// The folder and those above it inherit the user's own access rights from the profile.
bool CLogFolder::Open(const wxString& path, wxString& error)
{
    // An Open that fails below leaves no folder open, not even an earlier one.
    m_handle.reset();
    if (!wxFileName::Mkdir(path, 0700, wxPATH_MKDIR_FULL)) {
        error = wxString::Format("the folder %s cannot be created", FileNameText(path));
        return false;
    }
    // The folder itself, never what a link or junction points to.
    HANDLE folder = CreateFileW(path.wc_str(), FILE_LIST_DIRECTORY | READ_CONTROL,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        error = wxString::Format("%s: %s", FileNameText(path), SystemText(GetLastError()));
        return false;
    }
    // Owned from here on, so each early return below closes the folder.
    auto handle = std::make_unique<Handle>(folder);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(folder, &info)) {
        error = wxString::Format("%s: %s", FileNameText(path), SystemText(GetLastError()));
        return false;
    }
    // The handle is to the link itself, so its attribute shows here. This comes before the
    // directory test because a junction carries both attributes and would pass that one. Junctions
    // get the same text as symbolic links.
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        error = wxString::Format("the folder %s is a symbolic link", FileNameText(path));
        return false;
    }
    // FILE_FLAG_BACKUP_SEMANTICS is needed to open a directory but opens a plain file as well, so
    // the kind is checked here.
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = wxString::Format("%s: %s", FileNameText(path), SystemText(ERROR_DIRECTORY));
        return false;
    }
    // READ_CONTROL in the open above is what permits this query. The owner points into the
    // security descriptor, so IsOwnSid must run before LocalFree. If the query fails, the
    // descriptor stays null, which LocalFree accepts, and the folder counts as not the user's own.
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR security = nullptr;
    const DWORD got = GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                      nullptr, nullptr, &security);
    const bool own = got == ERROR_SUCCESS && owner != nullptr && IsOwnSid(owner);
    LocalFree(security);
    if (!own) {
        error = wxString::Format("the folder %s belongs to another user", FileNameText(path));
        return false;
    }
    m_handle = std::move(handle);
    m_path = path;
    return true;
}

wxString CLogFolder::PathOf(const wxString& name) const
{
    return m_path + "\\" + name;
}

std::FILE* CLogFolder::Create(const wxString& name, bool& exists, wxString& error)
{
    exists = false;
    // CREATE_NEW fails for any name that is there already, a link included.
    HANDLE file = CreateFileW(PathOf(name).wc_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD why = GetLastError();
        // Only a taken name sets this, so the caller can tell it from failures that another name
        // would not cure.
        exists = why == ERROR_FILE_EXISTS || why == ERROR_ALREADY_EXISTS;
        error = wxString::Format("%s: %s", FileNameText(PathOf(name)), SystemText(why));
        return nullptr;
    }
    // The same bytes as on Linux: lines end in "\n" (binary mode).
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    // Ownership moves up a step at a time: the descriptor takes over the handle, then the stream
    // takes over the descriptor, so closing the stream closes all three.
    std::FILE* stream = descriptor >= 0 ? _fdopen(descriptor, "wb") : nullptr;
    if (stream == nullptr) {
        error = wxString::Format("%s: %s", FileNameText(PathOf(name)), std::strerror(errno));
        // Only the outermost owner is closed: _close also closes the handle beneath it, so
        // CloseHandle is right only when no descriptor was made.
        if (descriptor >= 0)
            _close(descriptor);
        else
            CloseHandle(file);
    }
    return stream;
}

std::vector<CLogFolder::Entry> CLogFolder::List(bool (*own)(const char* name)) const
{
    std::vector<Entry> files;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileExW(PathOf("*").wc_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                     nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return files;
    // The first entry is already in `found`, hence the test at the end; `continue` jumps to that
    // test and so still moves on to the next entry.
    do {
        // This also drops "." and "..", which are directories.
        if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        // Kept as UTF-8, the form ReadEnd and Remove convert back from.
        const std::string name(wxString(found.cFileName).utf8_str());
        if (!own(name.c_str()))
            continue;
        files.push_back({name, SystemTime(found.ftLastWriteTime)});
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return files;
}

std::string CLogFolder::ReadEnd(const std::string& name, std::size_t size) const
{
    // The file itself, never what a link points to; the log being written stays writable.
    HANDLE file = CreateFileW(PathOf(wxString::FromUTF8(name.c_str())).wc_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::string();
    std::string text;
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER length{};
    // The attributes are read from the open file, so a link or directory is recognised even if the
    // name has changed hands since it was listed.
    if (GetFileInformationByHandle(file, &info) &&
        !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
        GetFileSizeEx(file, &length)) {
        const LONGLONG wanted = static_cast<LONGLONG>(size);
        // With size 2000, a file of 5000 bytes is read from 3000, and one of 800 bytes from 0.
        const LONGLONG start = length.QuadPart > wanted ? length.QuadPart - wanted : 0;
        text.resize(static_cast<std::size_t>(length.QuadPart - start));
        // The file was not opened for overlapped work, so this structure only gives the position
        // and the read still waits. A start of 4294967396 is split into OffsetHigh 1 and Offset
        // 100.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(start);
        at.OffsetHigh = static_cast<DWORD>(start >> 32);
        DWORD read = 0;
        if (!ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &read, &at))
            read = 0;
        // Cut to the bytes that arrived; a failed read gives an empty text.
        text.resize(read);
    }
    CloseHandle(file);
    return text;
}

void CLogFolder::Remove(const std::string& name) const
{
    // The outcome is not reported. A file still open from Create stays, because Create does not
    // share deletion.
    DeleteFileW(PathOf(wxString::FromUTF8(name.c_str())).wc_str());
}

}  // namespace ToolApp
