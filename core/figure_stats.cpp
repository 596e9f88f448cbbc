/*
 * Computes residuals, their summary and unit conversions for the figure, each function working on
 * caller-owned arrays and sharing no state. Angle wrapping and scaling come from the geometry
 * helpers.
 */
#include "core/figure_stats.hpp"

#include "core/geometry.hpp"
#include "core/stats.hpp"

#include <cmath>
#include <limits>

namespace core {
void raw_residuals(std::size_t n, const double* c1r, const double* c2r, const double* c1a, const double* c2a,
                   double* r1, double* r2) {
  for (std::size_t i = 0; i < n; ++i) {
    // Wrapping comes before scaling, so angles either side of 2pi stay close: c1r = 0.1 and c1a =
    // 6.2 differ by about 0.183, not -6.1.
    r1[i] = degrees_times_3600(angdiff(c1r[i], c1a[i]) * std::cos(c2r[i]));
    r2[i] = degrees_times_3600(c2r[i] - c2a[i]);
  }
}

ResidualSummary summarise_residuals(const double* r1, const double* r2, std::size_t n) {
  ResidualSummary s{};
  s.rms1 = rms(r1, n);
  s.rms2 = rms(r2, n);
  s.total = std::sqrt(s.rms1 * s.rms1 + s.rms2 * s.rms2);
  s.largest = largest_magnitude(r1, r2, n);
  const double a = largest_abs(r1, n), b = largest_abs(r2, n);
  // std::fmax drops a single NaN operand, so NaN is tested first to reach the limit.
  s.limit = 1.1 * (std::isnan(a) || std::isnan(b) ? std::numeric_limits<double>::quiet_NaN() : std::fmax(a, b));
  return s;
}

void angles_in_degrees(std::size_t n, const double* radians, bool wrap, double* out) {
  for (std::size_t i = 0; i < n; ++i) {
    const double d = degrees(radians[i]);
    // With wrap, 270 degrees becomes -90.
    out[i] = wrap ? wrap_180(d) : d;
  }
}

void magnitudes_in_arcsec(std::size_t n, const double* radians, double* arcsec) {
  for (std::size_t i = 0; i < n; ++i) arcsec[i] = degrees_times_3600(std::fabs(radians[i]));
}

double numpy_mean(const double* a, std::size_t n) { return numpy_sum(a, n) / static_cast<double>(n); }

}  // namespace core
