#pragma once
#include "pysupport/pybind11.hpp"

namespace tessary {

// The 23 built-in terms of the HA/Dec mode at the given positions, for the
// site latitude phi.
py::dict hadec_terms(py::handle ha, py::handle dec, py::handle phi, py::handle aux1, py::handle aux2);

}  // namespace tessary
