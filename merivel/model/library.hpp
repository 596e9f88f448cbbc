#pragma once
// Finding, checking and loading the term files: the construction of
// TermLibrary and the module-private helpers it uses.
#include "pysupport/pybind11.hpp"

#include <string>

namespace merivel::model {

// The text of a dictionary key written as a text literal, else None.
py::object key_name(py::handle node);

// Looks for a name written twice in one dictionary display of the file.
void check_duplicates(py::object path);

// Runs the source file as a new module that sys.modules does not hold.
py::object load_module(py::handle path, py::handle module_name);

// ", line N" for the innermost entry of the traceback `tb` that lies in
// `path`, or "" when none does (also when tb is None).
std::string line_in_traceback(py::handle path, py::handle tb);

// The same for the error being handled (sys.exc_info).
std::string line_in(py::object path);

// TermLibrary.__init__.
void library_init(py::object self, py::object folder);

}  // namespace merivel::model
