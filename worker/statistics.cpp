#include "worker/statistics.hpp"

#include "core/stats.hpp"

#include <cmath>
#include <limits>
#include <vector>

namespace worker {

double star_total(double a, double b) { return std::sqrt(a * a + b * b); }

FormStatistics form_statistics(const double* residuals, std::size_t n, double k) {
  const double* a = residuals;
  const double* b = residuals + n;
  std::vector<double> both(n);  // a^2 + b^2 per star
  double largest = n > 0 ? 0.0 : std::numeric_limits<double>::quiet_NaN();
  for (std::size_t i = 0; i < n; ++i) {
    both[i] = a[i] * a[i] + b[i] * b[i];
    const double total = std::sqrt(both[i]);
    if (std::isnan(total) || std::isnan(largest)) {
      largest = std::numeric_limits<double>::quiet_NaN();
    } else if (total > largest) {
      largest = total;
    }
  }
  FormStatistics s;
  s.rms_1 = core::rms(a, n);
  s.rms_2 = core::rms(b, n);
  s.total = std::sqrt(core::numpy_sum(both.data(), n) / static_cast<double>(n));
  s.population_sd = core::population_sd(residuals, 2 * n, k);
  s.largest = largest;
  return s;
}

}  // namespace worker
