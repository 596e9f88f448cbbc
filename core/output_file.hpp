#pragma once
// Files of the output folder, free of Python. Every step reports the
// system's error number instead of failing silently, so that a missing
// folder, a directory in the way or a full disk reaches the user.
//
// A file is replaced whole or not at all: the bytes go to a temporary file
// beside the target, which is flushed to the disk and only then renamed
// over it. A failure, or a process that dies half way, leaves an earlier
// file of that name as it was. On Linux with /proc the temporary file has
// no name while it is written and gets a hidden one beside the target only
// for the moment between the flush and the rename; without O_TMPFILE or
// /proc it has that name from the start. A process killed (SIGKILL, a
// crash) while the file has its name leaves that hidden file behind.

#include <string>
#include <string_view>

namespace core {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // discards a file not yet committed: the target stays as it was
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Makes ready to replace the file at `path`. A symbolic link keeps its
  // link: the file at the end of its chain is replaced, or created if the
  // chain dangles. Something that is not a regular file (a device, a FIFO,
  // a directory) is opened and written directly, as is an existing file in
  // a folder that refuses new files. 0 or the error number.
  int open(const std::string& path);
  // All the bytes or the error number of the write that failed.
  int write(std::string_view bytes);
  // Puts the file in place of the target. 0 or the error number; on failure
  // the target is as it was before open. Closed either way.
  int commit();
  // Drops what was written: the temporary file goes, the target stays.
  void discard();

 private:
  enum class Mode { direct, anonymous, named };
  int open_direct(const std::string& path);
  int open_temporary(const std::string& folder, const std::string& name);
  int link_anonymous();
  void sync_folder() const;

  int fd_ = -1;
  Mode mode_ = Mode::direct;
  std::string target_;     // the regular file to be replaced, links resolved
  std::string temporary_;  // the temporary file's name while it has one
};

// Creates a new, empty file in `folder` named `prefix`, a few random
// characters and `suffix`, exclusively (never one that exists; mode 0666
// under the umask), and sets `path` to it. 0 or the error number; `path`
// then holds the name that failed.
int create_unique_file(const std::string& folder, std::string_view prefix, std::string_view suffix, std::string& path);

}  // namespace core
