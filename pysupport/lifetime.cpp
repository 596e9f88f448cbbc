/*
 * Makes an interned Python str from a C string, throwing when Python fails.
 */
#include "pysupport/lifetime.hpp"

namespace pysupport {

py::object interned(const char* text) {
  PyObject* s = PyUnicode_InternFromString(text);
  if (!s) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(s);
}

}  // namespace pysupport
