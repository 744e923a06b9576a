#include "app/ImageSource.h"

#include <cerrno>
#include <cstring>

#include "app/FileNameText.h"
#include "platform/Resources.h"

namespace ToolApp {

wxString CImageSource::CannotRead(const wxString& path, const wxString& reason)
{
    return wxString::Format("ERROR: Cannot read the OS image file %s: %s.", FileNameText(path), reason);
}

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

void CImageSource::TakeFile(std::vector<std::uint8_t> bytes, const wxString& path)
{
    m_fileBytes = std::move(bytes);
    m_data = m_fileBytes.data();
    m_size = static_cast<std::uint32_t>(m_fileBytes.size());
    m_origin = FileNameText(path);
}

bool CImageSource::Usable(const wxString& path, const FileFacts& file, wxString& error)
{
    if (file.folder) {
        error = CannotRead(path, std::strerror(EISDIR));
        return false;
    }
    if (!file.regular) {
        error = CannotRead(path, "it is not a regular file");
        return false;
    }
    if (file.size == 0) {
        error = CannotRead(path, "the file is empty");
        return false;
    }
    if (file.size > kMaxFileSize) {
        error = CannotRead(path, wxString::Format("the file is too large to be an OS image (%llu bytes)",
                                                   static_cast<unsigned long long>(file.size)));
        return false;
    }
    return true;
}

}  // namespace ToolApp
