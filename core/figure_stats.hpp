#pragma once
// The numbers behind the diagnostic figure, free of Python: residuals with
// no model, per-axis and total RMS, per-star magnitudes, panel limits and
// the coordinates as the panels show them. Sums and means are formed as
// numpy forms them, NaN propagating.

#include <cstddef>

namespace core {

// The pointing errors with no model, arcseconds, in the sign convention of
// the fitted residuals (commanded in place of predicted):
// r1 = angdiff(c1r, c1a) * cos(c2r) * 180/pi * 3600, r2 = (c2r - c2a) * 180/pi * 3600.
void raw_residuals(std::size_t n, const double* c1r, const double* c2r, const double* c1a, const double* c2a,
                   double* r1, double* r2);

// One set of residuals (n stars, two axes) as the figure summarises it.
struct ResidualSummary {
  double rms1;     // sqrt(mean(r1^2))
  double rms2;     // sqrt(mean(r2^2))
  double total;    // sqrt(rms1^2 + rms2^2)
  double largest;  // max over stars of sqrt(r1^2 + r2^2)
  double limit;    // 1.1 * the largest |r1| or |r2|: half-width of a residual panel
};
ResidualSummary summarise_residuals(const double* r1, const double* r2, std::size_t n);

// Angles in degrees; with `wrap` (hour angles) mapped by
// ((x + 180) mod 360) - 180 with a non-negative modulo, into [-180, 180).
void angles_in_degrees(std::size_t n, const double* radians, bool wrap, double* out);

// |x| * 180/pi * 3600 for each of n values in radians.
void magnitudes_in_arcsec(std::size_t n, const double* radians, double* arcsec);

// numpy.mean: the pairwise sum divided by n (NaN for n == 0).
double numpy_mean(const double* a, std::size_t n);

}  // namespace core
