#include "core/residuals.hpp"

#include "core/geometry.hpp"
#include "core/numpy_sum.hpp"
#include "core/vector_clones.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace core {
namespace {

// mean(x ** 2) of an axis; NaN for an axis without stars.
double axis_mean_square(const double* x, std::size_t n) {
  if (n == 0) return std::numeric_limits<double>::quiet_NaN();
  return mean_of_squares(x, n);
}

}  // namespace

namespace {

// d1 += c * (x1 * projection) / cos2 (or c * x1 / cos2 without projection)
// and d2 += c * x2 over one block of stars: the design column is formed as
// the term set forms it, then used as the forward model uses it.
MERIVEL_VECTOR_CLONES void add_term(const TermCorrection& t, std::size_t lo, std::size_t hi, double* __restrict d1,
                                    double* __restrict d2) {
  const double c = t.c;
  const double* __restrict cos2 = t.cos2;
  const double* __restrict x1 = t.x1;
  const double* __restrict pr = t.projection;
  if (x1 && pr) {
    for (std::size_t i = lo; i < hi; ++i) d1[i] += c * (x1[i] * pr[i]) / cos2[i];
  } else if (x1) {
    for (std::size_t i = lo; i < hi; ++i) d1[i] += c * x1[i] / cos2[i];
  } else if (pr) {
    const double v = t.v1;
    for (std::size_t i = lo; i < hi; ++i) d1[i] += c * (v * pr[i]) / cos2[i];
  } else {
    const double v = t.v1;
    for (std::size_t i = lo; i < hi; ++i) d1[i] += c * v / cos2[i];
  }
  const double* __restrict x2 = t.x2;
  if (x2) {
    for (std::size_t i = lo; i < hi; ++i) d2[i] += c * x2[i];
  } else {
    const double v = c * t.v2;
    for (std::size_t i = lo; i < hi; ++i) d2[i] += v;
  }
}

}  // namespace

void sum_corrections(std::size_t n, const TermCorrection* terms, std::size_t count, double* d1, double* d2) {
  // Term by term over blocks of stars: each block's sums stay in the
  // nearest cache while every star still adds its terms in selection order.
  constexpr std::size_t kBlock = 512;
  std::fill_n(d1, n, 0.0);
  std::fill_n(d2, n, 0.0);
  for (std::size_t lo = 0; lo < n; lo += kBlock) {
    const std::size_t hi = std::min(n, lo + kBlock);
    for (std::size_t t = 0; t < count; ++t) add_term(terms[t], lo, hi, d1, d2);
  }
}

double largest_move(std::size_t n, const double* c1, const double* c2, const double* cos_c2, const double* p1,
                    const double* p2) {
  double largest = -std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < n; ++i) {
    const double move = std::hypot(angdiff(c1[i], p1[i]) * cos_c2[i], c2[i] - p2[i]);
    if (std::isnan(move)) return move;
    if (move > largest) largest = move;
  }
  return largest;
}

bool moved_less_than(double tol, std::size_t n, const double* c1, const double* c2, const double* cos_c2,
                     const double* p1, const double* p2) {
  // hypot(a, b) lies between max(a, b) and a + b, so the hypot itself is
  // needed only for a move close to tol. The margins (a few units in the
  // last place of tol) cover the rounding of hypot and of the sum; NaNs
  // fail every comparison and reach hypot, as before.
  const double surely_below = tol * (1.0 - 0x1p-50), surely_above = tol * (1.0 + 0x1p-50);
  for (std::size_t i = 0; i < n; ++i) {
    const double a = std::fabs(angdiff(c1[i], p1[i]) * cos_c2[i]);
    const double b = std::fabs(c2[i] - p2[i]);
    if (a + b < surely_below) continue;
    if (a >= surely_above || b >= surely_above) return false;
    if (!(std::hypot(a, b) < tol)) return false;
  }
  return true;
}

void rigorous_residuals(std::size_t n, const double* c1_obs, const double* c2_obs, const double* cos_obs,
                        const double* c1_p, const double* c2_p, double* r) {
  for (std::size_t i = 0; i < n; ++i) {
    r[i] = angdiff(c1_obs[i], c1_p[i]) * cos_obs[i];
    r[n + i] = c2_obs[i] - c2_p[i];
  }
}

void first_order_residuals(std::size_t n, std::size_t k, const double* x1, const double* x2, const double* c,
                           const double* c1r, const double* c2r, const double* c1a, const double* c2a, double* r) {
  // Column by column, each star still adding its terms in order.
  std::vector<double> delta1(n, 0.0), delta2(n, 0.0);
  for (std::size_t j = 0; j < k; ++j) {
    const double cj = c[j];
    for (std::size_t i = 0; i < n; ++i) {
      delta1[i] += x1[j * n + i] * cj;
      delta2[i] += x2[j * n + i] * cj;
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    const double d1 = delta1[i], d2 = delta2[i];
    const double cos2 = std::cos(c2r[i]);
    r[i] = angdiff(c1r[i] + d1 / cos2, c1a[i]) * RAD2AS * cos2;
    r[n + i] = (c2r[i] + d2 - c2a[i]) * RAD2AS;
  }
}

double sky_rms(const double* r, std::size_t n) {
  if (n == 0) return std::numeric_limits<double>::quiet_NaN();
  const double total = numpy_sum_of(n, [r, n](std::size_t i) { return r[i] * r[i] + r[n + i] * r[n + i]; });
  return std::sqrt(total / static_cast<double>(n)) * RAD2AS;
}

AxisNoise axis_noise(const double* r, std::size_t n) {
  return {std::sqrt(axis_mean_square(r, n)), std::sqrt(axis_mean_square(r + n, n))};
}

void axis_weights(const AxisNoise& noise, std::size_t n, double* w) {
  double w1 = 1.0, w2 = 1.0;
  if (noise.s1 != 0.0 && noise.s2 != 0.0) {
    const double ref = std::sqrt(0.5 * (noise.s1 * noise.s1 + noise.s2 * noise.s2));
    w1 = ref / noise.s1;
    w2 = ref / noise.s2;
  }
  for (std::size_t i = 0; i < n; ++i) {
    w[i] = w1;
    w[n + i] = w2;
  }
}

}  // namespace core
