#pragma once
// The report's pointing results section: pointing_results_html and the fit
// verdict's constants.

#include "pysupport/pybind11.hpp"

#include <string>

namespace merivel {

// FIT_EXCELLENT, FIT_GOOD and FIT_MODERATE: population SD limits of the
// verdicts, arcsec.
constexpr double kFitExcellent = 1.0;
constexpr double kFitGood = 5.0;
constexpr double kFitModerate = 10.0;

std::string pointing_results_html(py::object ctx, py::object selected_terms, py::object model, py::object std_errors,
                                  py::object residuals, py::object overall_rms_x, py::object overall_rms_y,
                                  py::object strong_corrs, py::object outliers);

}  // namespace merivel
