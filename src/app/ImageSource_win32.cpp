#include "app/ImageSource.h"

#include <windows.h>

#include <algorithm>

#include "platform/Error.h"

namespace ToolApp {

namespace {

// The system's text of an error number (FormatMessageA).
wxString SystemText(DWORD error)
{
    return wxString::FromUTF8(Platform::ErrorText(static_cast<int>(error)).c_str());
}

// Closes a file handle when it goes.
struct FileHandle
{
    explicit FileHandle(HANDLE handle) : handle(handle) {}
    ~FileHandle()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE handle;
};

}  // namespace

bool CImageSource::LoadFile(const wxString& path, wxString& error)
{
    // The kind of file is known before it is opened: opening a device ("COM1", a pipe) can
    // block, or do something to the device.
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!GetFileAttributesExW(path.wc_str(), GetFileExInfoStandard, &attributes)) {
        error = CannotRead(path, SystemText(GetLastError()));
        return false;
    }
    const auto facts = [](DWORD kind, DWORD attributes, DWORD high, DWORD low) {
        return FileFacts{(attributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                         kind == FILE_TYPE_DISK && !(attributes & FILE_ATTRIBUTE_DIRECTORY),
                         (std::uint64_t{high} << 32) | low};
    };
    if (!Usable(path, facts(FILE_TYPE_DISK, attributes.dwFileAttributes, attributes.nFileSizeHigh,
                            attributes.nFileSizeLow), error))
        return false;
    // Read-only, others may read it too: the file is the user's. Checked again once open, in
    // case another file took the name meanwhile.
    const FileHandle file(CreateFileW(path.wc_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (file.handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file.handle, &info)) {
        error = CannotRead(path, SystemText(GetLastError()));
        return false;
    }
    if (!Usable(path, facts(GetFileType(file.handle), info.dwFileAttributes, info.nFileSizeHigh, info.nFileSizeLow),
                error))
        return false;
    std::vector<std::uint8_t> bytes((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        if (!ReadFile(file.handle, bytes.data() + done, want, &got, nullptr)) {
            error = CannotRead(path, SystemText(GetLastError()));
            return false;
        }
        if (got == 0) {
            error = CannotRead(path, "the file got shorter while it was read");
            return false;
        }
        done += got;
    }
    TakeFile(std::move(bytes), path);
    return true;
}

}  // namespace ToolApp
