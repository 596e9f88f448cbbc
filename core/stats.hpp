#pragma once
// Fit statistics over contiguous float64 vectors, free of Python. Sums and
// medians are formed the way numpy forms them (core/numpy_sum, the mean of
// the two middle values, NaN propagation), so a figure printed here agrees
// with the same formula written against numpy.

#include "core/numpy_sum.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace core {

// sqrt(mean(a ** 2)): the root mean square about zero.
double rms(const double* a, std::size_t n);

// sqrt(sum(a ** 2) / (n * 0.5 - k)): no guard on the divisor, so a zero
// gives inf (NaN for a zero sum) and a negative one NaN.
double population_sd(const double* a, std::size_t n, double k);

// numpy.median: the middle value, or the mean of the two middle values for
// an even count; NaN when any value is NaN or there is none.
double median(const double* a, std::size_t n);

// numpy.allclose(a, a[0]) with its default tolerances: every value within
// 1e-08 + 1e-05 * |a[0]| of the first; equal infinities count as close, NaN
// never does. True for n = 0.
bool all_close_to_first(const double* a, std::size_t n);

// The modified z-scores 0.6745 * (r - median) / MAD of one axis. Returns false
// (and leaves z empty) when the median absolute deviation is exactly zero.
bool modified_z_scores(const double* r, std::size_t n, std::vector<double>& z);

// One flagged residual: star position, axis (0 or 1), signed z-score.
struct OutlierFlag {
  std::size_t index;
  int axis;
  double z;
};

// The residuals of both axes (r[0..n) and r[n..m)) whose |z| exceeds
// threshold, sorted by star, then axis, then z.
std::vector<OutlierFlag> flag_outliers(const double* r, std::size_t m, std::size_t n, double threshold);

// The position of the median of v[0..n) (n > 0): v's indices sorted
// stably by value, the one at n / 2 (for an even n the upper of the two
// middle ones).
std::size_t median_position(const double* v, std::size_t n);

// numpy.max(numpy.abs(a)): NaN as soon as one value is NaN, and NaN for
// n = 0, where numpy has no maximum.
double largest_abs(const double* a, std::size_t n);

// The largest sqrt(a[i]^2 + b[i]^2) over n stars, as numpy.max of those
// magnitudes: NaN as soon as one is NaN, and NaN for n = 0.
double largest_magnitude(const double* a, const double* b, std::size_t n);

// A p-value as text: "p < 0.001" below 0.001, else "p = {0:.3f}".
std::string fmt_p(double p);

// From a k x k covariance (row-major): the standard deviations sqrt(diag)
// and the correlations cov(i, j) / (sd(i) * sd(j)).
void correlations(const double* cov, std::size_t k, double* sd, double* corr);

}  // namespace core
