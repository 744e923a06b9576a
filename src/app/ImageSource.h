#pragma once

#include <cstdint>
#include <vector>

#include <wx/string.h>

struct stat;

namespace ToolApp {

// The OS image an update installs: the one linked into the tool (resource "BIN" 101), or the
// contents of a file the user names. The file is only read, once, into memory; the bytes stay
// valid and unchanged for the life of this object. Checking the container and the OS file is
// the update engine's work (LoadResourceImage), the same for both sources. Main thread.
class CImageSource
{
public:
    // Files larger than this are not OS images; they are refused before being read.
    static constexpr std::uint64_t kMaxFileSize = 256u * 1024 * 1024;

    // The carried image. False, with the text of the step that failed in `error`, when the
    // tool carries none.
    bool LoadCarried(wxString& error);
    // The image in `path`. False, with a text that names the file and the reason, when the
    // file cannot be read or cannot be an image (missing, unreadable, a folder, empty, too large,
    // anything but a regular file: those are refused before they are opened).
    bool LoadFile(const wxString& path, wxString& error);

    // The image's bytes; null until a Load succeeded.
    const std::uint8_t* GetData() const { return m_data; }
    std::uint32_t GetSize() const { return m_size; }
    // Where the image came from, for the log: "the carried image" or the file's path (as
    // FileNameText shows it).
    const wxString& GetOrigin() const { return m_origin; }

private:
    // Whether a file of this kind and size can be an image; if not, why in `error`.
    static bool Usable(const wxString& path, const struct stat& info, wxString& error);

    std::vector<std::uint8_t> m_fileBytes;    // the file's contents; empty for the carried image
    const std::uint8_t* m_data = nullptr;     // not owned: the resource (whole process) or m_fileBytes
    std::uint32_t m_size = 0;
    wxString m_origin;
};

}  // namespace ToolApp
