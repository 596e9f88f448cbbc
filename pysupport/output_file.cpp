#include "pysupport/output_file.hpp"

#include <cerrno>
#include <string>

#include <unistd.h>

namespace pysupport {
namespace {

// OSError(errno, strerror(errno)[, path]): the subclass that the
// interpreter picks for the number (FileNotFoundError, IsADirectoryError, ...).
[[noreturn]] void raise_os_error(int error, py::handle path) {
  errno = error;
  if (path) {
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
  } else {
    PyErr_SetFromErrno(PyExc_OSError);
  }
  throw py::error_already_set();
}

}  // namespace

// The interpreter's own converter: runs no Python code for a str, so that
// no interrupt can fall between a file made and its guard.
std::string file_system_name(py::handle path) {
  PyObject* bytes = nullptr;
  if (!PyUnicode_FSConverter(path.ptr(), &bytes)) throw py::error_already_set();
  const py::bytes held = py::reinterpret_steal<py::bytes>(bytes);
  return std::string(held);
}

OutputFile::OutputFile(py::object path, Naming naming) : path_(std::move(path)), naming_(naming) {
  if (const int error = file_.open(file_system_name(path_))) raise(error, true);
}

void OutputFile::write(std::string_view bytes) {
  if (const int error = file_.write(bytes)) raise(error, false);
}

void OutputFile::close() {
  if (const int error = file_.commit()) raise(error, false);
}

void OutputFile::raise(int error, bool opening) const {
  raise_os_error(error, opening || naming_ == Naming::every_step ? py::handle(path_) : py::handle());
}

py::object create_unique_file(py::handle folder, std::string_view prefix, std::string_view suffix) {
  std::string created;
  const int error = core::create_unique_file(file_system_name(folder), prefix, suffix, created);
  try {
    py::module_ os = py::module_::import("os");
    // The name only, decoded again, joined to the folder as the caller gave it.
    const std::string name = created.substr(created.rfind('/') + 1);
    py::object path = os.attr("path").attr("join")(folder, os.attr("fsdecode")(py::bytes(name)));
    if (error) raise_os_error(error, path);
    return path;
  } catch (...) {
    // The file exists, and nobody holds its name yet but us (an interrupt
    // can arrive in the Python calls above).
    if (!error) ::unlink(created.c_str());
    throw;
  }
}

RemovedUnlessKept::RemovedUnlessKept(py::handle path) : path_(file_system_name(path)) {}

RemovedUnlessKept::~RemovedUnlessKept() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace pysupport
