#pragma once
// Per-star arithmetic of the rigorous model, free of Python: the additive
// corrections, the flexure stop rule, the residual vector and the noise
// figures taken from it. All arrays are contiguous.

#include <cstddef>

namespace core {

// One additive term: its column in the design matrices, its coefficient and
// whether it is taken from the columns at the flexure position.
struct TermCorrection {
  std::size_t column;
  double c;
  bool flexure;
};

// The summed corrections of n stars as real angles, terms added in order:
// d1 = sum of c * X1[:, column] / cos2, d2 = sum of c * X2[:, column], where
// X and cos2 are those of the encoder reading or of the flexure position.
// The X matrices are n x k, column-major (each column contiguous); the
// flexure ones may be null when no term needs them.
struct DesignAt {
  const double* x1;
  const double* x2;
  const double* cos2;
};
void sum_corrections(std::size_t n, const TermCorrection* terms, std::size_t count, const DesignAt& enc,
                     const DesignAt& flex, double* d1, double* d2);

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
