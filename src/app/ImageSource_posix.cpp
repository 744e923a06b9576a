#include "app/ImageSource.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/FileDescriptor.h"

namespace ToolApp {

bool CImageSource::LoadFile(const wxString& path, wxString& error)
{
    const wxScopedCharBuffer name = path.fn_str();
    // The kind of file is known before it is opened: opening a FIFO or a device node can
    // block, or do something to the device.
    const auto facts = [](const struct stat& info) {
        return FileFacts{S_ISDIR(info.st_mode), S_ISREG(info.st_mode), static_cast<std::uint64_t>(info.st_size)};
    };
    struct stat info {};
    if (stat(name, &info) != 0) {
        error = CannotRead(path, std::strerror(errno));
        return false;
    }
    if (!Usable(path, facts(info), error))
        return false;
    // Read-only, and never anything but reading: the file is the user's. Without blocking, and
    // checked again once open, in case another file took the name meanwhile.
    const CFileDescriptor file(::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.Get() < 0 || fstat(file.Get(), &info) != 0) {
        error = CannotRead(path, std::strerror(errno));
        return false;
    }
    if (!Usable(path, facts(info), error))
        return false;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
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
    TakeFile(std::move(bytes), path);
    return true;
}

}  // namespace ToolApp
