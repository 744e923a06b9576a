#pragma once
// The file a recording goes to (ExchangeRecorder.h), the one part of it that differs by system.
//
// Opening never truncates first: a FIFO would block the open, and a file that is there
// already is emptied only when it begins as a recording does (never, say, the image named by
// --image). Threads: one writer at a time (the recorder's lock).
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

namespace Driver {

class CRecordingFile {
 public:
  // Opens (creating it, readable by its owner only) the file at path and empties it. Null, with
  // the reason in error, when it cannot be opened, is not a regular file, or is not empty and
  // does not begin with recordingStart.
  static std::unique_ptr<CRecordingFile> Open(const std::string& path, const std::string& recordingStart,
                                              std::string& error);
  ~CRecordingFile();
  CRecordingFile(const CRecordingFile&) = delete;
  CRecordingFile& operator=(const CRecordingFile&) = delete;

  // Writes all of text at the end (one write of the system where it takes it whole); false when
  // the system refused, with the reason in LastError.
  bool Write(const std::string& text);
  std::string LastError() const;

  // The time as UTC calendar fields.
  static std::tm Utc(std::time_t time);

 private:
  explicit CRecordingFile(std::intptr_t file) : file_(file) {}
  std::intptr_t file_;  // owned: a descriptor (Linux) or a handle (Windows)
  int error_ = 0;       // errno (Linux) or the system's error number (Windows)
};

}  // namespace Driver
