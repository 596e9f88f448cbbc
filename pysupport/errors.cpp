/*
 * Creates the error classes, or finds them by import, and raises them as Python errors. The
 * raising functions set the interpreter's error and then throw error_already_set, which carries it
 * through C++ frames back to Python.
 */
#include "pysupport/errors.hpp"

namespace pysupport {

void ErrorClass::define(py::module_& m) {
  // Also trips when type() has already imported the class, so define must come before any use.
  if (type_) throw std::logic_error(std::string(name_) + " is defined twice");
  type_ = new_exception(m, name_, doc_).release().ptr();
}

py::handle ErrorClass::type() const {
  if (!type_) type_ = py::object(py::module_::import(module_).attr(name_)).release().ptr();
  return type_;
}

void ErrorClass::raise(const std::string& message) const { raise_error(type(), message); }

// pybind11's raise_from takes the message as a C string, which would end it
// at a NUL character; the message goes in whole as an object here.
void ErrorClass::raise_from(py::error_already_set& cause, const std::string& message) const {
  py::object error = py::reinterpret_borrow<py::object>(type())(py::str(message));
  py::object reason = cause.value();
  if (cause.trace()) PyException_SetTraceback(reason.ptr(), cause.trace().ptr());
  // Two extra references are taken because reason still releases its own on leaving.
  PyException_SetCause(error.ptr(), reason.inc_ref().ptr());  // both steal a reference
  PyException_SetContext(error.ptr(), reason.inc_ref().ptr());
  // Given a finished instance, Python keeps it, with its cause and traceback, instead of building
  // another.
  PyErr_SetObject(type().ptr(), error.ptr());
  throw py::error_already_set();
}

bool ErrorClass::matches(const py::error_already_set& e) const { return e.matches(type()); }

py::object new_exception(py::module_& module, const char* name, const char* doc) {
  const std::string full = std::string(py::str(module.attr("__name__"))) + "." + name;
  PyObject* exc = PyErr_NewExceptionWithDoc(full.c_str(), doc, PyExc_Exception, nullptr);
  if (!exc) throw py::error_already_set();
  auto cls = py::reinterpret_steal<py::object>(exc);
  module.attr(name) = cls;
  return cls;
}

void raise_error(py::handle type, const std::string& message) {
  // A str object carries its length, so a NUL does not cut the message.
  PyErr_SetObject(type.ptr(), py::str(message).ptr());
  throw py::error_already_set();
}

bool is_ordinary(const py::error_already_set& e) { return e.matches(PyExc_Exception); }

}  // namespace pysupport
