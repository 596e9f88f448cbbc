#pragma once
// The console summary of a fitting run, one function per block of lines,
// every line through the console's say. The run calls the blocks between
// its own steps; _summary of merivel.pipeline calls them all in order, fed
// with values, so that every line can be checked without a fit.

#include "pysupport/pybind11.hpp"

#include <string>

namespace merivel {

// The values that the summary shows after its header; angles and
// precisions as the fitted model holds them (radians, 1/rad^2), RMS values
// in arcseconds.
struct FitSummary {
  std::string x_label, y_label;
  double rms_x = 0.0, rms_y = 0.0, total = 0.0, popn = 0.0;
  bool axis_weighted = false;
  py::object axis_noise;  // the pair of per-axis noise levels
  double alpha = 0.0, lam = 0.0;
  py::object axis_p;
  double total_lin = 0.0, popn_lin = 0.0;  // the first-order column of the comparison
};

// The header: title, data file, terms.
void say_header(py::handle say, py::handle ctx, py::ssize_t stars);
// The fit quality: RMS, population SD, the axis test, noise and prior width.
void say_fit_quality(py::handle say, const FitSummary& v);
// The prior assessment, warnings in yellow.
void say_assessment(py::handle say, py::handle lines);
// The fitted terms with their uncertainties.
void say_terms(py::handle say, py::handle terms, py::handle term_info);
// The stars with unusually large residuals, when there are any.
void say_outliers(py::handle say, py::handle outliers);
// The strongly correlated pairs, when there are any.
void say_strong(py::handle say, py::handle strong);
// The comparison: first order against rigorous.
void say_comparison(py::handle say, const FitSummary& v);
// The two lines after the page is written: where the report and the
// coefficient file are, both paths in one column.
void say_output_paths(py::handle say, py::handle report_path, py::handle coeff_path);

// The outlier records of the flagged stars, in data-file order.
py::list outlier_records(py::handle ctx, py::handle c, py::handle residuals, py::handle flagged);

// _summary of merivel.pipeline: everything after the header, from the
// run's values, every block above in order.
void summary(py::object say, std::string x_label, std::string y_label, double rms_x, double rms_y, double total,
             double popn, py::object axis_weighted, py::object axis_noise, double alpha, double lam, py::object axis_p,
             py::object assessment, py::object terms, py::object term_info, py::object outliers, py::object strong,
             double total_lin, double popn_lin);

}  // namespace merivel
