/*
 * Encoding tries CPython's strict UTF-8 first and surrogatepass second; decoding, also used for
 * exception messages, goes straight to surrogatepass.
 */
#include "worker/text.hpp"

#include <cstddef>

namespace worker {

std::string utf8_of(py::handle obj) {
  py::str s(obj);
  Py_ssize_t size = 0;
  if (const char* data = PyUnicode_AsUTF8AndSize(s.ptr(), &size))
    return std::string(data, static_cast<std::size_t>(size));
  // A lone surrogate leaves UnicodeEncodeError set; clear it before calling Python again.
  PyErr_Clear();
  return std::string(py::bytes(s.attr("encode")("utf-8", "surrogatepass")));
}

py::str text_from_utf8(const std::string& utf8) {
  PyObject* s = PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "surrogatepass");
  if (!s) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

void raise_text(py::handle type, const std::string& utf8) {
  // PyErr_SetObject takes its own reference, so the temporary string may die here.
  PyErr_SetObject(type.ptr(), text_from_utf8(utf8).ptr());
  throw py::error_already_set();
}

}  // namespace worker
