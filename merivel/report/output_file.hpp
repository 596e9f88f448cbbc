#pragma once
// A file of the output folder, written as the bytes given (UTF-8 text with
// our own line ends). Every failure is the interpreter's OSError for the
// path, as open() and write() would raise it; the file is closed on every
// exit.

#include "pysupport/pybind11.hpp"

#include "core/output_file.hpp"

#include <string_view>

namespace merivel {

class OutputFile {
 public:
  // Creates the file at `path` (text, as os.fsencode takes it) or empties it.
  explicit OutputFile(py::object path);
  void write(std::string_view bytes);
  void close();

 private:
  py::object path_;
  core::OutputFile file_;
};

}  // namespace merivel
