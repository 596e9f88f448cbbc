/*
 * Computes spread, an axis-noise test, outlier flags and term uncertainties from residual vectors
 * and fitted models. A residual vector holds the values of axis 1 followed by those of axis 2, and
 * the star count n marks the border between them. Inputs are converted to double arrays, core does
 * most of the arithmetic and the results go back as Python objects. Nothing is kept between calls.
 */
#include "merivel/analysis/stats.hpp"

#include "core/geometry.hpp"
#include "core/pyformat.hpp"
#include "core/stats.hpp"
#include "pysupport/arrays.hpp"

#include <string>
#include <vector>

namespace merivel {
namespace {

using pysupport::DoubleArray;

}  // namespace

double population_sd(py::handle residuals, double k) {
  DoubleArray r = pysupport::as_doubles_1d(residuals);
  return core::population_sd(r.data(), static_cast<std::size_t>(r.size()), k);
}

namespace {

// The two halves of a residual vector: [0, n) and [n, end).
std::pair<std::size_t, std::size_t> halves(const DoubleArray& r, py::ssize_t n) {
  const std::size_t size = static_cast<std::size_t>(r.size());
  // The border is held inside the vector: ten values split at 4 give 4 and 6, at 12 they give 10
  // and 0, and a negative n leaves the first half empty.
  const std::size_t first = n < 0 ? 0 : std::min(size, static_cast<std::size_t>(n));
  return {first, size - first};
}

}  // namespace

double axes_test(py::handle residuals, py::ssize_t n) {
  DoubleArray r = pysupport::as_doubles_1d(residuals);
  const auto [n1, n2] = halves(r, n);
  const double* r1 = r.data();
  const double* r2 = r.data() + n1;
  // The test reads the first value of each half, as numpy.allclose(r, r[0]) would.
  pysupport::check_index(0, 0, static_cast<py::ssize_t>(n1));
  // The second half is looked at only when the first is constant, so an empty second half raises
  // here only in that case.
  if (core::all_close_to_first(r1, n1)) pysupport::check_index(0, 0, static_cast<py::ssize_t>(n2));
  // Two constant halves have no spread to compare, and the test statistic would be zero divided by
  // zero. A p-value of 1.0 reports no difference.
  if (core::all_close_to_first(r1, n1) && core::all_close_to_first(r2, n2)) return 1.0;
  py::object levene = py::module_::import("scipy.stats").attr("levene");
  // Centring on the median makes Levene's test the Brown-Forsythe variant, which is less disturbed
  // by skewed residuals.
  py::object result =
      levene(pysupport::copy_to_vector(r1, n1), pysupport::copy_to_vector(r2, n2), py::arg("center") = "median");
  return py::cast<double>(py::float_(result.attr("pvalue")));
}

py::list flag_outliers(py::handle residuals, py::ssize_t n, double threshold) {
  DoubleArray r = pysupport::as_doubles_1d(residuals);
  const auto [n1, n2] = halves(r, n);
  py::list out;
  for (const core::OutlierFlag& f : core::flag_outliers(r.data(), n1 + n2, n1, threshold)) {
    out.append(py::make_tuple(py::int_(f.index), py::int_(f.axis), py::float_(f.z)));
  }
  return out;
}

py::tuple uncertainties_and_correlations(py::handle ctx, py::handle model, py::sequence selected_terms) {
  DoubleArray cov = pysupport::as_doubles(model.attr("sigma_"));
  DoubleArray coef = pysupport::as_doubles_1d(model.attr("coef_"));
  if (cov.ndim() != 2 || cov.shape(0) != cov.shape(1)) throw py::value_error("sigma_ must be a square matrix");
  const std::size_t k = static_cast<std::size_t>(cov.shape(0));
  const double threshold = py::cast<double>(ctx.attr("correlation_threshold"));

  std::vector<double> sd(k);
  DoubleArray corr = pysupport::new_matrix(k, k);
  core::correlations(cov.data(), k, sd.data(), corr.mutable_data());
  const double* c = corr.data();

  const std::size_t terms = py::len(selected_terms);
  py::list strong;
  for (std::size_t i = 0; i < terms; ++i) {
    // Starting j above i lists each pair once and leaves out the diagonal: three terms give (0,1),
    // (0,2) and (1,2).
    for (std::size_t j = i + 1; j < terms; ++j) {
      // A term list longer than the model's arrays must not read past them.
      pysupport::check_index(i, 0, static_cast<py::ssize_t>(k));
      pysupport::check_index(j, 1, static_cast<py::ssize_t>(k));
      const double r = c[i * k + j];
      if (std::fabs(r) > threshold) strong.append(py::make_tuple(selected_terms[i], selected_terms[j], r));
    }
  }
  py::dict info;
  for (std::size_t i = 0; i < terms; ++i) {
    py::dict entry;
    // The coefficients and the covariance come from separate attributes and may differ in length,
    // so the index is checked against both.
    pysupport::check_index(i, 0, coef.size());
    pysupport::check_index(i, 0, static_cast<py::ssize_t>(k));
    entry["coefficient"] = py::float_(coef.data()[i]);
    entry["uncertainty"] = py::float_(sd[i] * core::RAD2AS);
    info[selected_terms[i]] = entry;
  }
  return py::make_tuple(info, corr, strong);
}

}  // namespace merivel
