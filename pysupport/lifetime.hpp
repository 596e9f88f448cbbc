#pragma once
// Objects that live as long as the process: interned names, imported
// modules and functions, cached callables, classes and tables made when a
// module registers. One idiom for all of them, a function-local static
// reference to a value that is never destroyed:
//
//   const py::object& basename() {
//     static const py::object& fn = pysupport::kept(py::module_::import("os.path").attr("basename"));
//     return fn;
//   }
//
// Never destroyed on purpose: a release at process exit would run after
// the interpreter is gone. A value that fails to build is tried again at
// the next call. Values filled at registration start empty:
// `static State& s = pysupport::kept(State{});`.

#include "pysupport/pybind11.hpp"

#include <utility>

namespace pysupport {

template <typename T>
T& kept(T value) {
  return *new T(std::move(value));
}

// An interned str, for names looked up on every call.
py::object interned(const char* text);

}  // namespace pysupport
