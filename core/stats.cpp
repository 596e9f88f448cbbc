/*
 * Computes summary statistics and outlier flags over caller-owned arrays of doubles, which are
 * read and left unchanged. flag_outliers scores two axes separately through modified_z_scores,
 * which takes one median of the values and another of their distances from it. An undefined
 * result, such as the median of no values, is reported as NaN instead of an exception.
 */
#include "core/stats.hpp"

#include "core/pyformat.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <tuple>

namespace core {
namespace {

// A value one median deviation from the median scores this much, so changing it shifts scores
// against the caller's threshold.
constexpr double kZFactor = 0.6745;

// numpy.mean of a few values, as numpy.median forms its result.
double mean_of(const double* a, std::size_t n) { return numpy_sum(a, n) / static_cast<double>(n); }

}  // namespace

double rms(const double* a, std::size_t n) { return std::sqrt(mean_of_squares(a, n)); }

// No mean is subtracted, so the spread is about zero. The divisor is half the count less k: 10
// values with k = 2 divide by 3. n / 2 must exceed k.
double population_sd(const double* a, std::size_t n, double k) {
  const double squares = numpy_sum_of(n, [a](std::size_t i) { return a[i] * a[i]; });
  return std::sqrt(squares / (static_cast<double>(n) * 0.5 - k));
}

double median(const double* a, std::size_t n) {
  if (n == 0) return std::numeric_limits<double>::quiet_NaN();
  // NaN has no place in an ordering, so it must be caught before nth_element.
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isnan(a[i])) return std::numeric_limits<double>::quiet_NaN();
  }
  std::vector<double> v(a, a + n);
  const std::size_t half = n / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(half), v.end());
  if (n % 2 == 1) return mean_of(&v[half], 1);
  const double upper = v[half];
  // nth_element leaves nothing larger before `half`, so the lower middle is the maximum there: {4,
  // 1, 3, 2} gives 3 and 2, hence 2.5.
  const double lower = *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(half));
  const double pair[2] = {lower, upper};
  return mean_of(pair, 2);
}

bool all_close_to_first(const double* a, std::size_t n) {
  if (n == 0) return true;
  const double first = a[0];
  const double tol = 1e-08 + 1e-05 * std::fabs(first);
  // Starts at the first value itself, so that a lone NaN yields false.
  for (std::size_t i = 0; i < n; ++i) {
    const double x = a[i];
    if (std::isfinite(x) && std::isfinite(first)) {
      if (!(std::fabs(x - first) <= tol)) return false;
    } else if (!(x == first)) {
      return false;
    }
  }
  return true;
}

bool modified_z_scores(const double* r, std::size_t n, std::vector<double>& z) {
  z.clear();
  const double med = median(r, n);
  std::vector<double> dev(n);
  for (std::size_t i = 0; i < n; ++i) dev[i] = std::fabs(r[i] - med);
  const double mad = median(dev.data(), n);
  // At least half the values equal the median; dividing would give infinities or NaN, so z stays
  // empty.
  if (mad == 0.0) return false;
  z.resize(n);
  for (std::size_t i = 0; i < n; ++i) z[i] = kZFactor * (r[i] - med) / mad;
  return true;
}

std::vector<OutlierFlag> flag_outliers(const double* r, std::size_t m, std::size_t n, double threshold) {
  std::vector<OutlierFlag> flags;
  // Index restarts at 0 on the second axis, so both axes of one item share an index and sort
  // together.
  const std::size_t first = std::min(n, m);
  const struct {
    const double* values;
    std::size_t count;
  } axes[2] = {{r, first}, {r + first, m - first}};
  std::vector<double> z;
  for (int axis = 0; axis < 2; ++axis) {
    if (!modified_z_scores(axes[axis].values, axes[axis].count, z)) continue;
    for (std::size_t i = 0; i < z.size(); ++i) {
      if (std::fabs(z[i]) > threshold) flags.push_back({i, axis, z[i]});
    }
  }
  std::sort(flags.begin(), flags.end(), [](const OutlierFlag& a, const OutlierFlag& b) {
    return std::tie(a.index, a.axis, a.z) < std::tie(b.index, b.axis, b.z);
  });
  return flags;
}

std::size_t median_position(const double* v, std::size_t n) {
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Equal values keep their input order, and an even count picks the upper middle. Needs n of at
  // least 1 and no NaN.
  std::stable_sort(order.begin(), order.end(), [v](std::size_t a, std::size_t b) { return v[a] < v[b]; });
  return order[n / 2];
}

double largest_abs(const double* a, std::size_t n) {
  if (n == 0) return std::numeric_limits<double>::quiet_NaN();
  double m = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = std::fabs(a[i]);
    // std::max(m, v) would drop a NaN silently, hence the explicit return.
    if (std::isnan(v)) return v;
    m = std::max(m, v);
  }
  return m;
}

double largest_magnitude(const double* a, const double* b, std::size_t n) {
  if (n == 0) return std::numeric_limits<double>::quiet_NaN();
  double m = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = std::sqrt(a[i] * a[i] + b[i] * b[i]);
    if (std::isnan(v)) return v;
    m = std::max(m, v);
  }
  return m;
}

std::string fmt_p(double p) { return p < 0.001 ? std::string("p < 0.001") : format("p = {0:.3f}", p); }

void correlations(const double* cov, std::size_t k, double* sd, double* corr) {
  // The deviations must be complete first, as row i also needs sd[j] for later j. Covariance 2
  // with variances 4 and 9 gives 2 / (2 * 3) = 0.333.
  for (std::size_t i = 0; i < k; ++i) sd[i] = std::sqrt(cov[i * k + i]);
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = 0; j < k; ++j) corr[i * k + j] = cov[i * k + j] / (sd[i] * sd[j]);
  }
}

}  // namespace core
