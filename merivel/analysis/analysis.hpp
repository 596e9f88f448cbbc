#pragma once
#include "pysupport/pybind11.hpp"

namespace merivel {
// Fills the submodule merivel.analysis.
void register_analysis(py::module_& m);
}  // namespace merivel
