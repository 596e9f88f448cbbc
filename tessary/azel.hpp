#pragma once
#include "pysupport/pybind11.hpp"

namespace tessary {

// The 40 built-in terms of the Az/El mode at the given positions.
py::dict azel_terms(py::handle az, py::handle el, py::handle aux1, py::handle aux2);

}  // namespace tessary
