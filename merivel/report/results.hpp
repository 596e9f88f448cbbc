#pragma once
// The report's pointing results section: pointing_results_html. Its
// verdict's limits are the module's FIT_EXCELLENT, FIT_GOOD and
// FIT_MODERATE, read at each call.

#include "pysupport/pybind11.hpp"

#include <string>

namespace merivel {

std::string pointing_results_html(py::object ctx, py::object selected_terms, py::object model, py::object std_errors,
                                  py::object residuals, py::object overall_rms_x, py::object overall_rms_y,
                                  py::object strong_corrs, py::object outliers);

}  // namespace merivel
