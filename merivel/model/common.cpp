/*
 * Holds the process-wide state of the model code and the small helpers that turn modes and paths
 * into the texts used for lookups and messages.
 */
#include "merivel/model/common.hpp"

#include "pysupport/lifetime.hpp"
#include "pysupport/text.hpp"

namespace merivel::model {

State& state() {
  static State& s = pysupport::kept(State{});
  return s;
}

Mode parse_mode(py::handle mode) {
  if (PyUnicode_Check(mode.ptr())) {
    if (PyUnicode_CompareWithASCIIString(mode.ptr(), "azel") == 0) return Mode::azel;
    if (PyUnicode_CompareWithASCIIString(mode.ptr(), "hadec") == 0) return Mode::hadec;
  }
  // The KeyError carries the object that was passed in, so a mode that is not text is reported
  // unchanged.
  PyErr_SetObject(PyExc_KeyError, mode.ptr());
  throw py::error_already_set();
}

const char* mode_key(Mode mode) { return mode == Mode::azel ? "azel" : "hadec"; }
const char* function_name(Mode mode) { return mode == Mode::azel ? "azel_terms" : "hadec_terms"; }
const char* mode_name(Mode mode) { return mode == Mode::azel ? "Az/El" : "HA/Dec"; }
Mode other_mode(Mode mode) { return mode == Mode::azel ? Mode::hadec : Mode::azel; }

std::string base_name(py::handle path) {
  static const py::object& basename = pysupport::kept(py::module_::import("os.path").attr("basename"));
  return pysupport::str_of(basename(path));
}

py::object abs_path(py::handle path) {
  static const py::object& abspath = pysupport::kept(py::module_::import("os.path").attr("abspath"));
  return abspath(path);
}

// Ordinary attribute lookup sees subclass overrides and instance attributes alike. The result
// counts as our own only if it is a bound method wrapping own_fn and bound to this very object; a
// missing attribute raises.
bool is_own_method(py::handle obj, const char* method, py::handle own_fn) {
  PyObject* bound = PyObject_GetAttrString(obj.ptr(), method);
  if (!bound) throw py::error_already_set();
  const bool own =
      PyMethod_Check(bound) && PyMethod_GET_FUNCTION(bound) == own_fn.ptr() && PyMethod_GET_SELF(bound) == obj.ptr();
  Py_DECREF(bound);
  return own;
}

}  // namespace merivel::model
