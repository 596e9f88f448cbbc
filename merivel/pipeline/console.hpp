#pragma once
// The class Console of merivel.pipeline: its colour table and its methods.
#include "pysupport/pybind11.hpp"

namespace merivel {

// CODES: colour name -> SGR parameter.
py::dict colour_codes();

void console_init(py::object self, py::object stream);
bool console_supports_colour(py::object self);
void console_say(py::object self, py::object text, py::object colour);

}  // namespace merivel
