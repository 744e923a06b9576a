/*
 * Backs a recording with a POSIX descriptor. Open admits a path only after checking the opened
 * descriptor itself, and empties the file last. Write then appends from offset 0 and keeps the
 * errno of a failure for LastError.
 */
#include "driver/RecordingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Driver {

std::unique_ptr<CRecordingFile> CRecordingFile::Open(const std::string& path, const std::string& recordingStart,
                                                     std::string& error) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  // From here the object owns fd, so every early return below closes it.
  std::unique_ptr<CRecordingFile> file(new CRecordingFile(fd));
  struct stat status{};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    error = "it is not a regular file";
    return nullptr;
  }
  if (status.st_size > 0) {
    std::string start(recordingStart.size(), '\0');
    // pread leaves the file offset at 0, so after the truncation the first Write starts at the
    // beginning.
    const ssize_t n = pread(fd, start.data(), start.size(), 0);
    if (n != static_cast<ssize_t>(start.size()) || start != recordingStart) {
      error = "the file holds something else, which the recording would overwrite";
      return nullptr;
    }
  }
  if (ftruncate(fd, 0) != 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  return file;
}

CRecordingFile::~CRecordingFile() { close(static_cast<int>(file_)); }

bool CRecordingFile::Write(const std::string& text) {
  std::size_t done = 0;
  // write may take only part: if 60 of 100 bytes go out, the next pass sends 40 from offset 60.
  while (done < text.size()) {
    const ssize_t n = write(static_cast<int>(file_), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A return of 0 sets no errno, so EIO stands for it.
      error_ = n < 0 ? errno : EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string CRecordingFile::LastError() const { return std::strerror(error_); }

std::tm CRecordingFile::Utc(std::time_t time) {
  std::tm utc{};
  gmtime_r(&time, &utc);
  return utc;
}

}  // namespace Driver
