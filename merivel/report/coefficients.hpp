#pragma once
#include "pysupport/pybind11.hpp"

namespace merivel {
// write_coefficients of merivel.report.
void register_coefficients(py::module_& m);
}  // namespace merivel
