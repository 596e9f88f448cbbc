#pragma once
// Plain Python classes whose methods are C++.
//
// The records of the system (Context, TermLibrary, TermSet) behave like
// ordinary Python classes: derived from object alone, fields in the
// instance __dict__ in the order they are set, shared by reference. So they
// are made with type(name, (object,), namespace) and given C++ functions as
// methods and properties, rather than bound as pybind11 class_ types.
//
// Which exception to raise when:
// - a problem in the user's input: the module's own error class (made with
//   new_exception) through raise_error, with the finished message;
// - a wrong argument from a caller of our own API: py::value_error /
//   py::type_error / py::index_error (pybind11 turns them into the builtins);
// - anything raised by Python code we call: let py::error_already_set pass.

#include "pysupport/pybind11.hpp"

#include <string>
#include <utility>

namespace pysupport {

// type(name, (object,), {"__module__": module.__name__, "__doc__": doc}),
// stored as module.<name>.
py::object plain_class(py::module_& module, const char* name, const char* doc);

// cls.<name> = a C++ function bound as an instance method (first argument
// is self). Extra takes py::arg annotations and defaults.
template <typename F, typename... Extra>
void add_method(py::object& cls, const char* name, F&& f, const Extra&... extra) {
  py::cpp_function fn(std::forward<F>(f), py::name(name), py::is_method(cls),
                      py::sibling(py::getattr(cls, name, py::none())), extra...);
  py::setattr(cls, name, fn);
}

// cls.<name> = property(getter), read-only.
template <typename F>
void add_property(py::object& cls, const char* name, F&& getter, const char* doc = nullptr) {
  py::cpp_function fget(std::forward<F>(getter), py::is_method(cls));
  py::object property = py::module_::import("builtins").attr("property");
  py::setattr(cls, name,
              property(fget, py::none(), py::none(), doc ? py::object(py::str(doc)) : py::object(py::none())));
}

// A new exception class "<module>.<name>" derived directly from Exception,
// with `doc` as its description, stored as module.<name>.
py::object new_exception(py::module_& module, const char* name, const char* doc);

// Raise `type` with the finished message as its only argument.
[[noreturn]] void raise_error(py::handle type, const std::string& message);

// bool(obj), as the interpreter decides it (its errors pass unchanged).
bool truthy(py::handle obj);

// The type name and text of the Python error being handled, as the
// interpreter gives them (type(e).__name__, str(e)).
std::string type_name(py::handle obj);
std::string str_of(py::handle obj);

}  // namespace pysupport
