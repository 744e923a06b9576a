#pragma once
// A file written beside the one it is to replace, which takes that one's place only when told
// (Replace): until then, whatever was at the path stays as it was, and a file that is never
// told goes when this object goes. What is at the path is never opened for writing nor
// followed: a symbolic link, a FIFO, a device or a folder there is refused, and so is a file
// that does not hold what may be replaced. The new file is created new (never over another,
// never through a link) and readable by the user alone.
//
// Write and Replace may run on different threads when the caller keeps them apart with a
// lock of its own.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Platform {

class CReplacingFile {
 public:
  // Creates the new file in the folder of `path` ("<path>.part-XXXXXX", readable by the user alone). What is at
  // `path` already must be a regular file that is empty or begins with `replaceable`. Null,
  // with the reason in `error`, when it is not, or the new file cannot be created.
  static std::unique_ptr<CReplacingFile> Create(const std::string& path, const std::string& replaceable,
                                                std::string& error);
  // Removes the new file unless it has taken the place of the old one.
  ~CReplacingFile();
  CReplacingFile(const CReplacingFile&) = delete;
  CReplacingFile& operator=(const CReplacingFile&) = delete;

  // Writes all the bytes at the end of the new file; false when that fails.
  bool Write(const char* data, std::size_t size);
  // Puts the new file in the place of `path`, at once (one rename), after checking again what
  // is there now. True when done, also when done before; false with the reason in `error`.
  bool Replace(std::string& error);

 private:
  CReplacingFile(std::intptr_t file, std::string path, std::string newPath, std::string replaceable);

  std::intptr_t m_file;  // owned: a descriptor, or the system's handle on Windows
  std::string m_path;
  std::string m_newPath;
  std::string m_replaceable;
  bool m_replaced = false;
};

}  // namespace Platform
