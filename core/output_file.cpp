#include "core/output_file.hpp"

#include "core/posix_path.hpp"

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace core {
namespace {

// As the kernel's own limit on the links followed in one path.
constexpr int kMaxLinks = 40;
// Tries at a free random name before giving up with EEXIST.
constexpr int kNameTries = 100;
constexpr std::size_t kRandomChars = 8;
// The part of the target's name that a temporary name repeats, so that it
// stays well within the longest name a folder takes.
constexpr std::size_t kNameShown = 100;

std::string random_chars(std::size_t n) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[kRandomChars * 2];
  const std::size_t count = n < sizeof bytes ? n : sizeof bytes;
  if (getentropy(bytes, count) != 0) {
    // Without the kernel's source: unique enough, and a clash only costs a retry.
    static std::uint64_t counter = 0;
    std::uint64_t x = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                      (static_cast<std::uint64_t>(getpid()) << 32) ^ ++counter;
    for (std::size_t i = 0; i < count; ++i) {
      x = x * 6364136223846793005ULL + 1442695040888963407ULL;
      bytes[i] = static_cast<unsigned char>(x >> 56);
    }
  }
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += kAlphabet[bytes[i] % (sizeof kAlphabet - 1)];
  return out;
}

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The descriptor is released even when close reports an error; retrying
// after EINTR could close a descriptor reused meanwhile.
int close_fd(int& fd) {
  if (fd < 0) return 0;
  const int f = fd;
  fd = -1;
  return ::close(f) < 0 && errno != EINTR ? errno : 0;
}

// Makes a file of a new name in `folder`, prefix + random + suffix:
// create(name) makes it, 0 or the error number, and a name that exists
// already is given up for another. `path` is left at the last name tried.
// EEXIST once the tries are used up.
template <typename Create>
int create_named(const std::string& folder, std::string_view prefix, std::string_view suffix, std::string& path,
                 Create&& create) {
  for (int i = 0; i < kNameTries; ++i) {
    path = join_path(folder, std::string(prefix) + random_chars(kRandomChars) + std::string(suffix));
    const int error = create(path);
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

// A new file named prefix + random + suffix in folder, open for writing.
int open_unique(const std::string& folder, std::string_view prefix, std::string_view suffix, std::string& path,
                int& fd) {
  return create_named(folder, prefix, suffix, path, [&fd](const std::string& name) {
    fd = open_retrying(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    return fd < 0 ? errno : 0;
  });
}

// The hidden temporary name's start for a target called `name`: cut on a
// character boundary of UTF-8 where the name is long.
std::string temporary_prefix(const std::string& name) {
  std::size_t n = name.size() < kNameShown ? name.size() : kNameShown;
  while (n > 0 && n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return "." + name.substr(0, n) + ".";
}

// Follows the chain of symbolic links that starts at `path` to the file it
// ends in, which need not exist. 0 or the error number.
int resolve_links(std::string path, std::string& out, struct stat& st, bool& exists) {
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) return errno;
      out = std::move(path);
      exists = false;
      return 0;
    }
    if (!S_ISLNK(st.st_mode)) {
      out = std::move(path);
      exists = true;
      return 0;
    }
    std::string link;
    if (const int error = read_link(path, link)) return error;
    path = join_path(split_path(path).first, link);
  }
  return ELOOP;
}

bool is_unsupported(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

}  // namespace

int create_unique_file(const std::string& folder, std::string_view prefix, std::string_view suffix, std::string& path) {
  int fd = -1;
  if (const int error = open_unique(folder, prefix, suffix, path, fd)) return error;
  return close_fd(fd);
}

OutputFile::~OutputFile() { discard(); }

int OutputFile::open(const std::string& path) {
  discard();
  if (path.empty() || path.back() == '/') return open_direct(path);
  struct stat st;
  bool exists = false;
  // Where the target cannot even be looked at, the plain open says why.
  if (resolve_links(path, target_, st, exists) != 0) return open_direct(path);
  if (exists && !S_ISREG(st.st_mode)) return open_direct(path);
  // A file that may not be written keeps refusing, as it would in place.
  if (exists && ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) return errno;
  const auto [folder, name] = split_path(target_);
  const int error = open_temporary(folder, name);
  // A folder that takes no new files may still hold a file we may write.
  if (error == EACCES || error == EPERM) return open_direct(path);
  return error;
}

int OutputFile::open_direct(const std::string& path) {
  mode_ = Mode::direct;
  fd_ = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  return fd_ < 0 ? errno : 0;
}

int OutputFile::open_temporary(const std::string& folder, const std::string& name) {
  if (::access("/proc/self/fd", X_OK) == 0) {
    fd_ = open_retrying(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      mode_ = Mode::anonymous;
      return 0;
    }
    if (!is_unsupported(errno)) return errno;
  }
  mode_ = Mode::named;
  std::string created;
  const int error = open_unique(folder, temporary_prefix(name), "", created, fd_);
  if (error == 0) temporary_ = std::move(created);
  return error;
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

// The anonymous file gets a hidden name of its own beside the target, the
// one step that needs /proc.
int OutputFile::link_anonymous() {
  const std::string fd_path = "/proc/self/fd/" + std::to_string(fd_);
  const auto [folder, name] = split_path(target_);
  std::string linked;
  const int error = create_named(folder, temporary_prefix(name), "", linked, [&fd_path](const std::string& n) {
    return ::linkat(AT_FDCWD, fd_path.c_str(), AT_FDCWD, n.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
  });
  if (error == 0) temporary_ = std::move(linked);
  return error;
}

int OutputFile::commit() {
  if (mode_ == Mode::direct) return close_fd(fd_);
  if (fd_ < 0) return EBADF;
  int error = 0;
  while (::fsync(fd_) != 0) {
    if (errno != EINTR) {
      error = errno;
      break;
    }
  }
  if (error == 0 && mode_ == Mode::anonymous) error = link_anonymous();
  if (error == 0) error = close_fd(fd_);
  if (error == 0 && ::rename(temporary_.c_str(), target_.c_str()) != 0) error = errno;
  if (error != 0) {
    discard();
    return error;
  }
  temporary_.clear();
  mode_ = Mode::direct;
  sync_folder();
  return 0;
}

void OutputFile::discard() {
  close_fd(fd_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
  mode_ = Mode::direct;
}

// The rename itself reaches the disk with the folder; a folder that cannot
// be synced leaves it to the system, as any other program's file.
void OutputFile::sync_folder() const {
  const std::string folder = split_path(target_).first;
  const int fd = open_retrying(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace core
