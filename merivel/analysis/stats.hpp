#pragma once
// Fit statistics of merivel.analysis: population SD, the axis-noise test,
// outlier flags, term uncertainties and correlations. The arithmetic is
// core/stats.
#include "pysupport/pybind11.hpp"

namespace merivel {

// AXES_TEST_LEVEL and OUTLIER_THRESHOLD.
constexpr double kAxesTestLevel = 0.05;
constexpr double kOutlierThreshold = 3.5;

double population_sd(py::handle residuals, double k);
double axes_test(py::handle residuals, py::ssize_t n);
py::list flag_outliers(py::handle residuals, py::ssize_t n, double threshold);
py::tuple uncertainties_and_correlations(py::handle ctx, py::handle model, py::sequence selected_terms);

}  // namespace merivel
