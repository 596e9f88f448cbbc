/*
 * Joins and splits paths purely as text, and reads a link's target into a buffer that doubles
 * until the whole of it fits.
 */
#include "core/posix_path.hpp"

#include <cerrno>
#include <cstddef>

#include <unistd.h>

namespace core {

std::string join_path(const std::string& a, const std::string& b) {
  if (!b.empty() && b[0] == '/') return b;
  if (a.empty() || a.back() == '/') return a + b;
  return a + "/" + b;
}

std::pair<std::string, std::string> split_path(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t cut = slash == std::string::npos ? 0 : slash + 1;
  std::string head = path.substr(0, cut);
  // A head of slashes alone is a root and stays whole: "//x" gives "//" and "x", while "/a/b"
  // gives "/a" and "b".
  if (head.find_first_not_of('/') != std::string::npos) {
    while (head.back() == '/') head.pop_back();
  }
  return {head, path.substr(cut)};
}

int read_link(const std::string& path, std::string& target) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return errno;
    // A text that fills the buffer may have been cut: try again with more room.
    if (static_cast<std::size_t>(n) < buf.size()) {
      // readlink writes no terminating null, so its count alone marks where the text ends.
      buf.resize(static_cast<std::size_t>(n));
      target = std::move(buf);
      return 0;
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace core
