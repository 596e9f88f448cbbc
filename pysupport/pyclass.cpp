/*
 * Creates Python classes by calling type() and wraps interpreter calls for lists, attributes,
 * floats and truth values. A failed call surfaces as py::error_already_set; the attribute lookups
 * all end in found_or, which decides between the value, the fallback and the error.
 */
#include "pysupport/pyclass.hpp"

namespace pysupport {

py::object plain_class(py::module_& module, const char* name, const char* doc) {
  py::dict ns;
  // Without this entry type() would take the module name from the calling Python frame, not from
  // module.
  ns["__module__"] = module.attr("__name__");
  ns["__doc__"] = doc ? py::object(py::str(doc)) : py::object(py::none());
  py::object type = py::module_::import("builtins").attr("type");
  py::object object = py::module_::import("builtins").attr("object");
  py::object cls = type(name, py::make_tuple(object), ns);
  module.attr(name) = cls;
  return cls;
}

py::list new_list(py::handle items) {
  PyObject* list = PySequence_List(items.ptr());
  if (!list) throw py::error_already_set();
  return py::reinterpret_steal<py::list>(list);
}

namespace {

// value is a new reference, or null with the Python error set; the result takes over that
// reference.
py::object found_or(PyObject* value, py::handle fallback) {
  if (value) return py::reinterpret_steal<py::object>(value);
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
  PyErr_Clear();
  return py::reinterpret_borrow<py::object>(fallback);
}

}  // namespace

py::object attribute_or_none(py::handle obj, py::handle name) {
  return found_or(PyObject_GetAttr(obj.ptr(), name.ptr()), Py_None);
}

py::object attribute_or_none(py::handle obj, const char* name) {
  return found_or(PyObject_GetAttrString(obj.ptr(), name), Py_None);
}

py::object attribute_or(py::handle obj, const char* name, py::handle fallback) {
  return found_or(PyObject_GetAttrString(obj.ptr(), name), fallback);
}

double float_of(py::handle obj) { return py::cast<double>(py::float_(py::reinterpret_borrow<py::object>(obj))); }

bool truthy(py::handle obj) {
  const int r = PyObject_IsTrue(obj.ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

}  // namespace pysupport
