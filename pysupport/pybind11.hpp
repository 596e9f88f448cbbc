#pragma once
// Included first by every binding source: one place for the pybind11
// headers and the `py` alias.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace py = pybind11;
