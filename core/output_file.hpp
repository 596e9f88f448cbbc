#pragma once
// A file written from scratch, free of Python. Every step reports the
// system's error number instead of failing silently, so that a missing
// folder, a directory in the way or a full disk reaches the user.

#include <string>
#include <string_view>

namespace core {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // closes a file still open; its error is then lost
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the file, or empties an existing one. 0 or the error number.
  int open(const std::string& path);
  // All the bytes or the error number of the write that failed.
  int write(std::string_view bytes);
  // 0 or the error number; the file is closed either way.
  int close();

 private:
  int fd_ = -1;
};

}  // namespace core
