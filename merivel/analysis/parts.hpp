#pragma once
// The pieces of merivel.analysis, one per source file; register_analysis
// calls them in this order.

#include "pysupport/pybind11.hpp"

namespace merivel {

// DataError, load_data, coordinates.
void register_analysis_data(py::module_& m);

// AS_PER_RAD, AXES_TEST_LEVEL, OUTLIER_THRESHOLD, angular_difference,
// population_sd, axes_test, flag_outliers, uncertainties_and_correlations.
void register_analysis_stats(py::module_& m);

// BR_* constants, br_kwargs, fmt_p, compute_residuals, calculate_rms,
// fit_pointing_model.
void register_analysis_fit(py::module_& m);

}  // namespace merivel
