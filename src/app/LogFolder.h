#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <wx/string.h>

namespace ToolApp {

// The user's own folder of the update logs, and the few file operations the log needs in it,
// done the safe way of each system (LogFolder_posix.cpp, LogFolder_win32.cpp):
//   Linux    $XDG_STATE_HOME/hx-os-update, by default ~/.local/state/hx-os-update
//   Windows  %LOCALAPPDATA%\hx-os-update
// The folder must be the user's own real folder (no symbolic link or junction); it is opened
// once and every file is made, listed and removed inside that open folder. Main thread.
class CLogFolder
{
public:
    // A file of the folder and when it was last written (the system's file time).
    struct Entry
    {
        std::string name;
        std::chrono::system_clock::time_point written;
    };

    // The folder's path; empty when the system names none (then NoPathReason says why).
    static wxString Path();
    // Why Path() is empty, in words: "neither XDG_STATE_HOME nor HOME names a folder for it".
    static const char* NoPathReason();

    CLogFolder();
    ~CLogFolder();
    CLogFolder(const CLogFolder&) = delete;
    CLogFolder& operator=(const CLogFolder&) = delete;

    // Makes the folder and the missing ones above it (private to the user), then opens it: it
    // must be a real folder of the user's own, and is made private to the user if it is not.
    // False with the reason in `error`.
    bool Open(const wxString& path, wxString& error);
    // `name` inside the open folder, as the user is shown it.
    wxString PathOf(const wxString& name) const;
    // Creates `name` new (never over a file or through a link that is there already), readable
    // by the user alone, for writing. Null when it cannot; `exists` then tells whether the name
    // was taken, and `error` says why.
    std::FILE* Create(const wxString& name, bool& exists, wxString& error);
    // The regular files of the folder whose names `own` accepts (links are left out).
    std::vector<Entry> List(bool (*own)(const char* name)) const;
    // The last `size` bytes (fewer when the file is shorter) of the regular file `name`, read
    // without following a link; empty when it cannot be read.
    std::string ReadEnd(const std::string& name, std::size_t size) const;
    // Removes the file `name` of the folder (a link itself, never its target).
    void Remove(const std::string& name) const;

private:
    struct Handle;
    std::unique_ptr<Handle> m_handle;  // the open folder
    wxString m_path;
};

}  // namespace ToolApp
