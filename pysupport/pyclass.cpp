#include "pysupport/pyclass.hpp"

namespace pysupport {

py::object plain_class(py::module_& module, const char* name, const char* doc) {
  py::dict ns;
  ns["__module__"] = module.attr("__name__");
  ns["__doc__"] = doc ? py::object(py::str(doc)) : py::object(py::none());
  py::object type = py::module_::import("builtins").attr("type");
  py::object object = py::module_::import("builtins").attr("object");
  py::object cls = type(name, py::make_tuple(object), ns);
  module.attr(name) = cls;
  return cls;
}

py::object new_exception(py::module_& module, const char* name, const char* doc) {
  const std::string full = std::string(py::str(module.attr("__name__"))) + "." + name;
  PyObject* exc = PyErr_NewExceptionWithDoc(full.c_str(), doc, PyExc_Exception, nullptr);
  if (!exc) throw py::error_already_set();
  auto cls = py::reinterpret_steal<py::object>(exc);
  module.attr(name) = cls;
  return cls;
}

void raise_error(py::handle type, const std::string& message) {
  PyErr_SetObject(type.ptr(), py::str(message).ptr());
  throw py::error_already_set();
}

bool truthy(py::handle obj) {
  const int r = PyObject_IsTrue(obj.ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

std::string type_name(py::handle obj) { return py::str(py::type::handle_of(obj).attr("__name__")); }

std::string str_of(py::handle obj) { return py::str(obj); }

}  // namespace pysupport
