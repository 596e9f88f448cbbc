/*
 * Turns the error numbers that the core file object returns into Python exceptions: the
 * constructor encodes the path and opens the file, then write and close pass their calls on, and a
 * non-zero number raises.
 */
#include "merivel/report/output_file.hpp"

#include <cerrno>
#include <string>

namespace merivel {
namespace {

// OSError(errno, strerror(errno), path): the subclass that the interpreter
// picks for the number (FileNotFoundError, IsADirectoryError, ...).
[[noreturn]] void raise_os_error(int error, py::handle path) {
  // PyErr_SetFromErrnoWithFilenameObject takes the number from the global errno, so it is stored
  // there first.
  errno = error;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
  throw py::error_already_set();
}

}  // namespace

OutputFile::OutputFile(py::object path) : path_(std::move(path)) {
  const std::string name = py::bytes(py::module_::import("os").attr("fsencode")(path_));
  if (name.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
  if (const int error = file_.open(name)) raise_os_error(error, path_);
}

void OutputFile::write(std::string_view bytes) {
  if (const int error = file_.write(bytes)) raise_os_error(error, path_);
}

void OutputFile::close() {
  if (const int error = file_.close()) raise_os_error(error, path_);
}

}  // namespace merivel
