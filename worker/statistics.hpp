#pragma once
// The figures of the evaluation table, over one form's residual vector:
// 2n values in arcseconds, the n coordinate-1 residuals (on the sky) first.

#include <cstddef>

namespace worker {

struct FormStatistics {
  double rms_1;          // sqrt(mean(a^2))
  double rms_2;          // sqrt(mean(b^2))
  double total;          // sqrt(mean(a^2 + b^2))
  double population_sd;  // sqrt(sum(a^2 + b^2) / (n - k)): inf or nan without a positive divisor
  double largest;        // max sqrt(a^2 + b^2); nan when any star's residual is
};

FormStatistics form_statistics(const double* residuals, std::size_t n, double k);

// sqrt(a^2 + b^2) of one star.
double star_total(double a, double b);

}  // namespace worker
