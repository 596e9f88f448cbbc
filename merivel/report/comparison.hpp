#pragma once
// The report's comparison of the first-order and the rigorous fit:
// comparison_html.

#include "pysupport/pybind11.hpp"

namespace merivel {

// Adds comparison_html to merivel.report.
void register_comparison(py::module_& m);

}  // namespace merivel
