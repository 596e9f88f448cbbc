#pragma once
// The report's pointing results section: pointing_results_html and the fit
// verdict's constants.

#include "pysupport/pybind11.hpp"

namespace merivel {

// Adds pointing_results_html, FIT_EXCELLENT, FIT_GOOD and FIT_MODERATE to
// merivel.report.
void register_pointing_results(py::module_& m);

}  // namespace merivel
