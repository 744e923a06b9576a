#include "app/ImageSource.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/stat.h>

#include "platform/Resources.h"

namespace ToolApp {

namespace {

struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};

wxString CannotRead(const wxString& path, const wxString& reason)
{
    return wxString::Format("ERROR: Cannot read the OS image file %s: %s.", path, reason);
}

}  // namespace

bool CImageSource::LoadCarried(wxString& error)
{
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
    m_fileBytes.clear();
    m_data = static_cast<const std::uint8_t*>(bytes);
    m_size = Platform::SizeofResource(found);
    m_origin = "the carried image";
    return true;
}

bool CImageSource::LoadFile(const wxString& path, wxString& error)
{
    const wxScopedCharBuffer name = path.fn_str();
    // Read-only, and never anything but reading: the file is the user's.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(name, "rb"));
    if (!file) {
        error = CannotRead(path, std::strerror(errno));
        return false;
    }
    struct stat info {};
    if (fstat(fileno(file.get()), &info) != 0) {
        error = CannotRead(path, std::strerror(errno));
        return false;
    }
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
    if (static_cast<std::uint64_t>(info.st_size) > kMaxFileSize) {
        error = CannotRead(path, wxString::Format("the file is too large to be an OS image (%lld bytes)",
                                                   static_cast<long long>(info.st_size)));
        return false;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
        error = CannotRead(path, std::ferror(file.get()) ? std::strerror(errno) : "the file got shorter while it was read");
        return false;
    }
    m_fileBytes = std::move(bytes);
    m_data = m_fileBytes.data();
    m_size = static_cast<std::uint32_t>(m_fileBytes.size());
    m_origin = path;
    return true;
}

}  // namespace ToolApp
