#pragma once
// Plain Python classes whose methods are C++, and the small helpers that
// binding code shares.
//
// The records of the system (Context, TermLibrary, TermSet, ...) behave
// like ordinary Python classes: derived from object alone, fields in the
// instance __dict__ in the order they are set, shared by reference. So they
// are made with plain_class (type(name, (object,), namespace)) and given C++
// functions with add_init, add_method and add_property, rather than bound
// as pybind11 class_ types.
//
// Errors and the text of objects have headers of their own, included here
// for the code that builds classes: errors.hpp (which exception when, and
// raising it), text.hpp (str_of, repr_of, type_name).

#include "pysupport/pybind11.hpp"

#include "pysupport/errors.hpp"
#include "pysupport/text.hpp"

#include <utility>

namespace pysupport {

// type(name, (object,), {"__module__": module.__name__, "__doc__": doc}),
// stored as module.<name>.
py::object plain_class(py::module_& module, const char* name, const char* doc);

// cls.__init__ = f (first argument self). pybind11 treats a function named
// "__init__" as the constructor of one of its own classes, so the function
// carries the class name instead. Extra: py::arg annotations and defaults.
template <typename F, typename... Extra>
void add_init(py::object& cls, const char* class_name, F&& f, const Extra&... extra) {
  py::cpp_function init(std::forward<F>(f), py::name(class_name), py::is_method(cls), extra...);
  py::setattr(cls, "__init__", init);
}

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

// list(items): always a new list, also when items already is one
// (py::list(obj) would share it).
py::list new_list(py::handle items);

// bool(obj), as the interpreter decides it (its errors pass unchanged).
bool truthy(py::handle obj);

// float(obj): also a number's text, as float() takes it; its errors pass
// unchanged.
double float_of(py::handle obj);

// getattr(obj, name, None) that swallows AttributeError only, as hasattr
// does: any other failure of the lookup reaches the caller.
py::object attribute_or_none(py::handle obj, py::handle name);
py::object attribute_or_none(py::handle obj, const char* name);

// getattr(obj, name, fallback), the same way: fallback only when the
// attribute is absent, its value (None too) when present. py::getattr with
// a default would also swallow every other failure of the lookup.
py::object attribute_or(py::handle obj, const char* name, py::handle fallback);

}  // namespace pysupport
