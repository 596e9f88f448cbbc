#include "merivel/model/common.hpp"

#include "pysupport/pyclass.hpp"

namespace merivel::model {

State& state() {
  static State* s = new State;
  return *s;
}

Mode parse_mode(py::handle mode) {
  if (PyUnicode_Check(mode.ptr())) {
    if (PyUnicode_CompareWithASCIIString(mode.ptr(), "azel") == 0) return Mode::azel;
    if (PyUnicode_CompareWithASCIIString(mode.ptr(), "hadec") == 0) return Mode::hadec;
  }
  PyErr_SetObject(PyExc_KeyError, mode.ptr());
  throw py::error_already_set();
}

const char* mode_key(Mode mode) { return mode == Mode::azel ? "azel" : "hadec"; }
const char* function_name(Mode mode) { return mode == Mode::azel ? "azel_terms" : "hadec_terms"; }
const char* mode_name(Mode mode) { return mode == Mode::azel ? "Az/El" : "HA/Dec"; }
Mode other_mode(Mode mode) { return mode == Mode::azel ? Mode::hadec : Mode::azel; }

namespace {

std::string utf8_of(py::object s) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(s.ptr(), &size);
  if (data) return std::string(data, static_cast<std::size_t>(size));
  PyErr_Clear();
  py::bytes escaped = s.attr("encode")("utf-8", "backslashreplace");
  return std::string(escaped);
}

}  // namespace

std::string text(py::handle obj) { return utf8_of(py::str(obj)); }

std::string repr_text(py::handle obj) { return utf8_of(py::repr(obj)); }

std::string base_name(py::handle path) {
  static const py::object* basename = new py::object(py::module_::import("os.path").attr("basename"));
  return text((*basename)(path));
}

py::object abs_path(py::handle path) {
  static const py::object* abspath = new py::object(py::module_::import("os.path").attr("abspath"));
  return (*abspath)(path);
}

void raise_term_error(const std::string& message) { pysupport::raise_error(state().term_error, message); }

bool is_ordinary(const py::error_already_set& e) { return e.matches(PyExc_Exception); }

std::string error_type(const py::error_already_set& e) { return pysupport::type_name(e.value()); }

std::string error_text(const py::error_already_set& e) { return text(e.value()); }

bool is_own_method(py::handle obj, const char* method, py::handle own_fn) {
  PyObject* bound = PyObject_GetAttrString(obj.ptr(), method);
  if (!bound) throw py::error_already_set();
  const bool own =
      PyMethod_Check(bound) && PyMethod_GET_FUNCTION(bound) == own_fn.ptr() && PyMethod_GET_SELF(bound) == obj.ptr();
  Py_DECREF(bound);
  return own;
}

}  // namespace merivel::model
