#pragma once
// Paths in POSIX terms, as the interpreter's posixpath takes them apart and
// puts them together, and the text of a symbolic link: one set of rules for
// the launcher and the output files.

#include <string>
#include <utility>

namespace core {

// posixpath.join(a, b): b alone when it is absolute, else a and b with one
// separator between them.
std::string join_path(const std::string& a, const std::string& b);

// posixpath.split: the folder and the last name. The folder keeps a root
// of slashes and loses any other trailing ones; "" when there is no slash.
std::pair<std::string, std::string> split_path(const std::string& path);

// The target of the symbolic link at `path`, however long, into `target`.
// 0 or the error number.
int read_link(const std::string& path, std::string& target);

}  // namespace core
