#pragma once
#include "pysupport/pybind11.hpp"

namespace tessary {
// Adds sec, azel_terms and hadec_terms to the module.
void register_terms(py::module_& m);
}  // namespace tessary
