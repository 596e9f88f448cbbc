#pragma once
// Text of Python objects for messages and console lines, as UTF-8.
//
// Use str_of / repr_of for every text taken from a Python object. They never
// fail on text that UTF-8 cannot hold: a file name with a byte that is not
// UTF-8 reaches us (on POSIX) as a lone surrogate, which is shown as its
// backslash escape ("\udcff") instead of failing the message.

#include "pysupport/pybind11.hpp"

#include <string>

namespace pysupport {

// str(obj) and repr(obj), as the interpreter gives them.
std::string str_of(py::handle obj);
std::string repr_of(py::handle obj);

// type(obj).__name__; for an error being handled, type_name(e.value()).
std::string type_name(py::handle obj);

// ", ".join(items): the texts of a sequence of str, comma-separated.
std::string joined(py::handle items);

// A name, a value or a line of the user's files, as a message quotes it
// (core::capped): str(obj), and the repr of that text (of any other object,
// its repr, capped).
std::string capped_str(py::handle obj);
std::string capped_repr(py::handle obj);

}  // namespace pysupport
