/*
 * Reduces one residual vector, split at n into its two axes, to the figures of the table;
 * star_total gives the per-star length for the CSV.
 */
#include "worker/statistics.hpp"

#include "core/stats.hpp"

#include <cmath>
#include <vector>

namespace worker {

double star_total(double a, double b) { return std::sqrt(a * a + b * b); }

FormStatistics form_statistics(const double* residuals, std::size_t n, double k) {
  const double* a = residuals;
  const double* b = residuals + n;
  std::vector<double> both(n);  // a^2 + b^2 per star
  for (std::size_t i = 0; i < n; ++i) both[i] = a[i] * a[i] + b[i] * b[i];
  FormStatistics s;
  s.rms_1 = core::rms(a, n);
  s.rms_2 = core::rms(b, n);
  s.total = std::sqrt(core::numpy_sum(both.data(), n) / static_cast<double>(n));
  // Takes both axes at once: 10 stars and k = 4 give the divisor 20 / 2 - 4 = 6.
  s.population_sd = core::population_sd(residuals, 2 * n, k);
  s.largest = core::largest_magnitude(a, b, n);
  return s;
}

}  // namespace worker
