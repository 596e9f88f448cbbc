/*
 * Converts Python objects to UTF-8 std::strings: each function obtains a Python str and ends in
 * utf8_of, which escapes what UTF-8 cannot encode.
 */
#include "pysupport/text.hpp"

#include <cstddef>

namespace pysupport {
namespace {

std::string utf8_of(const py::str& s) {
  Py_ssize_t size = 0;
  if (const char* data = PyUnicode_AsUTF8AndSize(s.ptr(), &size))
    return std::string(data, static_cast<std::size_t>(size));
  // The failed conversion left a Python error set; it must be cleared before encode is called.
  PyErr_Clear();
  return std::string(py::bytes(s.attr("encode")("utf-8", "backslashreplace")));
}

}  // namespace

std::string str_of(py::handle obj) { return utf8_of(py::str(obj)); }

std::string repr_of(py::handle obj) { return utf8_of(py::repr(obj)); }

std::string type_name(py::handle obj) { return str_of(py::type::handle_of(obj).attr("__name__")); }

std::string joined(py::handle items) { return str_of(py::str(", ").attr("join")(items)); }

}  // namespace pysupport
