#pragma once
// Files of the output folder as the interpreter sees them: the report page,
// the coefficient file and the residuals CSV, each replaced whole or not at
// all (core/output_file), and the run's transient figure file.
//
// Every failure is the interpreter's OSError with the system's text, as
// open() and write() would raise it.

#include "pysupport/pybind11.hpp"

#include "core/output_file.hpp"

#include <string>
#include <string_view>

namespace pysupport {

class OutputFile {
 public:
  // Which failures name the file. Python's open() names it in the errors of
  // opening; its file object's writes do not ("[Errno 28] No space left on
  // device"). Files we have always written ourselves name it in both.
  enum class Naming { every_step, open_only };

  // Makes ready to replace the file at `path` (text, as os.fsencode takes
  // it). A file that is replaced (all but devices, FIFOs and files in a
  // folder that takes no new ones) does not change before close.
  explicit OutputFile(py::object path, Naming naming = Naming::every_step);
  void write(std::string_view bytes);
  // Puts the written bytes in place of the file; on failure an earlier
  // file of that name is left as it was. Without close nothing changes.
  void close();

 private:
  [[noreturn]] void raise(int error, bool opening) const;

  py::object path_;
  Naming naming_;
  core::OutputFile file_;
};

// A new, empty file in `folder` named `prefix`, a few random characters and
// `suffix`, that no other run can hold at the same time; its path
// (os.path.join of folder and the name).
py::object create_unique_file(py::handle folder, std::string_view prefix, std::string_view suffix);

// Removes the file at `path` when the guard goes, on every way out (an
// error, an interrupt), unless it was kept. Needs no interpreter call then.
class RemovedUnlessKept {
 public:
  explicit RemovedUnlessKept(py::handle path);
  ~RemovedUnlessKept();
  RemovedUnlessKept(const RemovedUnlessKept&) = delete;
  RemovedUnlessKept& operator=(const RemovedUnlessKept&) = delete;
  void keep() { path_.clear(); }

 private:
  std::string path_;
};

// os.fsencode(path) as bytes of C++, refusing an embedded NUL as open() does
// (ValueError "embedded null byte").
std::string file_system_name(py::handle path);

}  // namespace pysupport
