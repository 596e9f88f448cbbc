#pragma once
// The report's correlation matrix section: correlation_html.

#include "pysupport/pybind11.hpp"

namespace merivel {

// Adds correlation_html to merivel.report.
void register_correlation(py::module_& m);

}  // namespace merivel
