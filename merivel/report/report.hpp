#pragma once
#include "pysupport/pybind11.hpp"

namespace merivel {
// Fills the submodule merivel.report.
void register_report(py::module_& m);
}  // namespace merivel
