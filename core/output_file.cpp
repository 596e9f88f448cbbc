#include "core/output_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace core {

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

int OutputFile::open(const std::string& path) {
  if (fd_ >= 0) close();
  do {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd_ < 0 && errno == EINTR);
  return fd_ < 0 ? errno : 0;
}

int OutputFile::write(std::string_view bytes) {
  if (fd_ < 0) return EBADF;
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

int OutputFile::close() {
  if (fd_ < 0) return 0;
  const int fd = fd_;
  fd_ = -1;
  // The descriptor is released even when close reports an error; retrying
  // after EINTR could close a descriptor reused meanwhile.
  return ::close(fd) < 0 && errno != EINTR ? errno : 0;
}

}  // namespace core
