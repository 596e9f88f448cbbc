#pragma once
// Per-star arithmetic of the rigorous model, free of Python: the additive
// corrections, the flexure stop rule, the residual vector and the noise
// figures taken from it. All arrays are contiguous.

#include <cstddef>

namespace core {

// One additive term of the forward model: its coefficient, its two
// corrections at n positions (`x1`, `x2`; where null, the one value `v1`,
// `v2` at every position) and the cosine of coordinate 2 that turns the
// first into a real angle. With `projection` set, x1 is a correction_1 that
// the design column would carry times projection (cos c2 of the term set);
// without it, x1 already is that column.
struct TermCorrection {
  double c;
  const double* x1;
  double v1;
  const double* projection;
  const double* cos2;
  const double* x2;
  double v2;
};

// The summed corrections of n stars as real angles, terms added in order:
// d1 = sum of c * X1 / cos2, d2 = sum of c * X2, with X1 and X2 the design
// columns of each term.
void sum_corrections(std::size_t n, const TermCorrection* terms, std::size_t count, double* d1, double* d2);

// The flexure stop rule's figure: the largest on-sky move between two passes,
// max over stars of hypot(angdiff(c1, p1) * cos(c2), c2 - p2), with cos_c2
// the n values cos(c2). A NaN at any star makes the result NaN, so the rule
// can never be met on it.
double largest_move(std::size_t n, const double* c1, const double* c2, const double* cos_c2, const double* p1,
                    const double* p2);

// The stop rule itself, largest_move(...) < tol, decided at the first star
// that moved by tol or more (or by NaN) without looking at the others.
bool moved_less_than(double tol, std::size_t n, const double* c1, const double* c2, const double* cos_c2,
                     const double* p1, const double* p2);

// Observed minus predicted: r[i] = angdiff(c1_obs, c1_p) * cos(c2_obs) and
// r[n + i] = c2_obs - c2_p; r holds 2n values, cos_obs the n cos(c2_obs).
void rigorous_residuals(std::size_t n, const double* c1_obs, const double* c2_obs, const double* cos_obs,
                        const double* c1_p, const double* c2_p, double* r);

// The first-order residual vector, arcseconds, predicted minus observed:
// with d1, d2 the design columns (n x k, column-major) times the
// coefficients c, added term by term,
//   r[i]     = angdiff(c1r + d1 / cos(c2r), c1a) * RAD2AS * cos(c2r),
//   r[n + i] = (c2r + d2 - c2a) * RAD2AS.
void first_order_residuals(std::size_t n, std::size_t k, const double* x1, const double* x2, const double* c,
                           const double* c1r, const double* c2r, const double* c1a, const double* c2a, double* r);

// RMS of the stars' total on-sky offsets, arcseconds, as
// sqrt(numpy.mean(r1 ** 2 + r2 ** 2)) * RAD2AS; r holds 2n values.
double sky_rms(const double* r, std::size_t n);

// RMS about zero of each half of a residual vector of 2n values, as
// sqrt(numpy.mean(half ** 2)).
struct AxisNoise {
  double s1;
  double s2;
};
AxisNoise axis_noise(const double* r, std::size_t n);

// Weights that bring both axes to the pooled noise level: n values
// ref / s1, then n values ref / s2. When either axis is exactly noise-free
// the ratio is undefined, and the axes are left unweighted (all 1.0).
void axis_weights(const AxisNoise& noise, std::size_t n, double* w);

}  // namespace core
