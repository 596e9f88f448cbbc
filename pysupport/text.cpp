/*
 * Turns Python objects into UTF-8 strings through one shared conversion; an exception from an
 * object's own __str__ or __repr__ still reaches the caller.
 */
#include "pysupport/text.hpp"

#include "core/quote.hpp"

#include <cstddef>

namespace pysupport {
namespace {

std::string utf8_of(const py::str& s) {
  Py_ssize_t size = 0;
  if (const char* data = PyUnicode_AsUTF8AndSize(s.ptr(), &size))
    return std::string(data, static_cast<std::size_t>(size));
  // The failed conversion left a Python error set, which must be cleared before encode is called.
  PyErr_Clear();
  return std::string(py::bytes(s.attr("encode")("utf-8", "backslashreplace")));
}

}  // namespace

std::string str_of(py::handle obj) { return utf8_of(py::str(obj)); }

std::string repr_of(py::handle obj) { return utf8_of(py::repr(obj)); }

std::string type_name(py::handle obj) { return str_of(py::type::handle_of(obj).attr("__name__")); }

std::string joined(py::handle items) { return str_of(py::str(", ").attr("join")(items)); }

std::string capped_str(py::handle obj) { return core::capped(str_of(obj)); }

std::string capped_repr(py::handle obj) {
  if (!PyUnicode_Check(obj.ptr())) return core::capped(repr_of(obj));
  const std::string text = str_of(obj);
  const std::string cut = core::capped(text);
  // The interpreter's own repr, of the text itself while nothing was cut.
  return repr_of(cut.size() == text.size() ? py::reinterpret_borrow<py::object>(obj) : py::str(cut));
}

}  // namespace pysupport
