/*
 * Brings an OS image into reach as a block of bytes, from the resource linked into the tool or
 * from a file read whole into memory. Both loaders end by setting the same pointer, size and
 * origin, so later code need not know the source. These members change only after the last step
 * that can fail is checked, so a failed load leaves an earlier image in place.
 */
#include "app/ImageSource.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/FileDescriptor.h"
#include "app/FileNameText.h"
#include "platform/Resources.h"

namespace ToolApp {

namespace {

wxString CannotRead(const wxString& path, const wxString& reason)
{
    return wxString::Format("ERROR: Cannot read the OS image file %s: %s.", FileNameText(path), reason);
}

}  // namespace

bool CImageSource::LoadCarried(wxString& error)
{
    // Each step needs the result of the one before, and each failure has its own text. The handle
    // found here is needed again at the end, for the size.
    Platform::ResourceHandle found = Platform::FindResource(101, "BIN");
    if (found == nullptr) {
        error = "ERROR: FindResource: Unable to find resource.";
        return false;
    }
    Platform::LoadedResource loaded = Platform::LoadResource(found);
    if (loaded == nullptr) {
        error = "ERROR: LoadResource: Unable to load bin file resource.";
        return false;
    }
    const void* bytes = Platform::LockResource(loaded);
    if (bytes == nullptr) {
        error = "ERROR: LockResource: Unable to lock bin file resource.";
        return false;
    }
    // Frees the bytes of a file loaded earlier; m_data may point into them, so it is set anew
    // right after. The resource itself is not copied.
    m_fileBytes.clear();
    m_data = static_cast<const std::uint8_t*>(bytes);
    m_size = Platform::SizeofResource(found);
    m_origin = "the carried image";
    return true;
}

bool CImageSource::LoadFile(const wxString& path, wxString& error)
{
    const wxScopedCharBuffer name = path.fn_str();
    // The kind of file is known before it is opened: opening a FIFO or a device node can
    // block, or do something to the device.
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file is accepted.
    if (stat(name, &info) != 0) {
        error = CannotRead(path, std::strerror(errno));
        return false;
    }
    if (!Usable(path, info, error))
        return false;
    // Read-only, and never anything but reading: the file is the user's. Without blocking, and
    // checked again once open, in case another file took the name meanwhile.
    const CFileDescriptor file(::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // When open fails, fstat is skipped, so errno still holds the reason for the failed open.
    if (file.Get() < 0 || fstat(file.Get(), &info) != 0) {
        error = CannotRead(path, std::strerror(errno));
        return false;
    }
    if (!Usable(path, info, error))
        return false;
    // The size comes from the open file, not from the first look at its name, and Usable has
    // limited it, which also bounds this allocation.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    // read may deliver less than asked, so it is repeated until the buffer is full. A signal only
    // causes another try; 0 means that the file ended before the expected size.
    while (done < bytes.size()) {
        const ssize_t got = ::read(file.Get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            error = CannotRead(path, got < 0 ? std::strerror(errno) : "the file got shorter while it was read");
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    // The pointer is taken after the move, from the vector that keeps the bytes. The size fits 32
    // bits because Usable refuses more than kMaxFileSize.
    m_fileBytes = std::move(bytes);
    m_data = m_fileBytes.data();
    m_size = static_cast<std::uint32_t>(m_fileBytes.size());
    m_origin = FileNameText(path);
    return true;
}

// LoadFile calls this twice, for the name and for the open file. Folders come first to get the
// system's own message instead of the general one.
bool CImageSource::Usable(const wxString& path, const struct stat& info, wxString& error)
{
    if (S_ISDIR(info.st_mode)) {
        error = CannotRead(path, std::strerror(EISDIR));
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = CannotRead(path, "it is not a regular file");
        return false;
    }
    if (info.st_size == 0) {
        error = CannotRead(path, "the file is empty");
        return false;
    }
    // The limit itself is still allowed: 268435456 bytes pass, 268435457 do not.
    if (static_cast<std::uint64_t>(info.st_size) > kMaxFileSize) {
        error = CannotRead(path, wxString::Format("the file is too large to be an OS image (%lld bytes)",
                                                   static_cast<long long>(info.st_size)));
        return false;
    }
    return true;
}

}  // namespace ToolApp
