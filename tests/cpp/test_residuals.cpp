// The per-star kernels of the rigorous model and the diagnostics algebra.
#include "core/bayes_diag.hpp"
#include "core/geometry.hpp"
#include "core/numpy_sum.hpp"
#include "core/residuals.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(PairwiseSum, MatchesTheExactSumOfRepresentableValues) {
  // NumPy's pairwise sum changes its method at 8 and above 128 values, so the sizes lie on both
  // sides of each.
  for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 128u, 129u, 1000u}) {
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<double>(i % 13) - 4.0;
    double exact = 0.0;
    for (double v : x) exact += v;  // small integers: every partial sum is exact
    EXPECT_EQ(core::numpy_sum(x.data(), n), exact) << n;
  }
}

TEST(LargestMove, IsNanAsSoonAsOneStarIsNan) {
  const double c1[] = {0.1, 0.2, 0.3}, c2[] = {0.5, 0.5, 0.5};
  // The NaN sits between ordinary stars: comparisons with NaN are false, so a plain running
  // maximum would pass over it or lose it at the next star.
  const double p1[] = {0.1, 0.2, 0.3}, p2[] = {0.5, kNan, 0.5 - 1e-9};
  const double cos2[] = {std::cos(0.5), std::cos(0.5), std::cos(0.5)};
  EXPECT_TRUE(std::isnan(core::largest_move(3, c1, c2, cos2, p1, p2)));
  const double q2[] = {0.5, 0.5, 0.5 - 1e-9};
  EXPECT_NEAR(core::largest_move(3, c1, c2, cos2, p1, q2), 1e-9, 1e-15);
}

TEST(LargestMove, WrapsCoordinateOne) {
  // The plain difference is almost a full turn; wrapped, it is 2e-9, and the cosine of 1 leaves it
  // unscaled.
  const double c1[] = {1e-9}, c2[] = {0.0}, cos2[] = {1.0}, p1[] = {core::kTwoPi - 1e-9}, p2[] = {0.0};
  EXPECT_NEAR(core::largest_move(1, c1, c2, cos2, p1, p2), 2e-9, 1e-15);
}

TEST(LargestMove, TheStopRuleAgreesWithTheLargestMove) {
  const double c1[] = {0.1, 0.2, 0.3}, c2[] = {0.5, 0.5, 0.5}, cos2[] = {0.9, 0.9, 0.9};
  const double tol = 1e-9;
  // Steps on either side of tol, and moves whose two components each stay
  // below tol while their hypot does not.
  for (double step : {0.0, 0.5e-9, 1e-9, std::nextafter(1e-9, 0.0), std::nextafter(1e-9, 1.0), 2e-9, kNan}) {
    // The moved star takes each place in turn, so that a loop that stops early is tested at the
    // first, middle and last star. Coordinate 1 is compared with itself and adds nothing. For NaN
    // both sides must be false.
    for (std::size_t at = 0; at < 3; ++at) {
      double p2[] = {0.5, 0.5, 0.5};
      p2[at] -= step;
      EXPECT_EQ(core::moved_less_than(tol, 3, c1, c2, cos2, c1, p2), core::largest_move(3, c1, c2, cos2, c1, p2) < tol)
          << step << " at " << at;
    }
  }
  for (double a : {0.5e-9, 0.7e-9, 0.7071067811865475e-9, 0.7071067811865476e-9, 0.71e-9, 0.9e-9}) {
    // Dividing by 0.9 cancels the cosine factor, so both components are about a and the hypot is a
    // times the square root of 2. It crosses 1e-9 near 0.7071e-9: 0.70e-9 gives 0.990e-9, and
    // 0.71e-9 gives 1.004e-9.
    const double q1[] = {0.1, 0.2 - a / 0.9, 0.3}, q2[] = {0.5, 0.5 - a, 0.5};
    EXPECT_EQ(core::moved_less_than(tol, 3, c1, c2, cos2, q1, q2), core::largest_move(3, c1, c2, cos2, q1, q2) < tol)
        << a;
  }
  // With no stars, nothing has moved.
  EXPECT_TRUE(core::moved_less_than(tol, 0, c1, c2, cos2, c1, c2));
}

TEST(AxisWeights, PoolTheTwoAxes) {
  // Both values of axis 1 come first, then both of axis 2.
  const double r[] = {2.0, -2.0, 1.0, -1.0};
  const core::AxisNoise noise = core::axis_noise(r, 2);
  EXPECT_EQ(noise.s1, 2.0);
  EXPECT_EQ(noise.s2, 1.0);
  double w[4];
  core::axis_weights(noise, 2, w);
  // The pooled noise is sqrt((4 + 1) / 2) = 1.5811; divided by 2 and by 1 it gives the two
  // weights.
  EXPECT_DOUBLE_EQ(w[0], 0.7905694150420949);
  EXPECT_DOUBLE_EQ(w[3], 1.5811388300841898);
}

TEST(AxisWeights, NoiseFreeAxisLeavesBothUnweighted) {
  double w[4];
  // A weight for the first axis would divide by zero, and weighting only the other would unbalance
  // them, so both stay at 1.
  core::axis_weights({0.0, 3.0}, 2, w);
  for (double v : w) EXPECT_EQ(v, 1.0);
  core::axis_weights({0.0, 0.0}, 2, w);
  for (double v : w) EXPECT_EQ(v, 1.0);
}

TEST(SumCorrections, DividesOutTheProjectionPerSource) {
  // Two stars: a term from design columns at the reading, a flexure term
  // from a correction_1 still to be projected, a constant term.
  const double xe1[] = {1.0, 2.0}, xe2[] = {0.0, 0.0}, ce[] = {0.5, 0.25};
  const double xf1[] = {0.5, 1.0}, xf2[] = {4.0, 8.0}, pf[] = {0.5, 0.25}, cf[] = {1.0, 0.5};
  // Per term: the coefficient, then an array or, when that is null, a constant for correction 1,
  // its projection, the cosine to divide by, and the same choice for correction 2. A null
  // projection means the column is already projected, as in the first term.
  const core::TermCorrection terms[] = {
      {2.0, xe1, 0.0, nullptr, ce, xe2, 0.0},
      {3.0, xf1, 0.0, pf, cf, xf2, 0.0},
      {-1.0, nullptr, 0.5, pf, cf, nullptr, 2.0},
  };
  double d1[2], d2[2];
  core::sum_corrections(2, terms, 3, d1, d2);
  // For the first star 4 + 0.75 - 0.25 = 4.5. The operations are spelled out in the kernel's
  // order, because the comparison is exact.
  EXPECT_EQ(d1[0], 2.0 * 1.0 / 0.5 + 3.0 * (0.5 * 0.5) / 1.0 + -1.0 * (0.5 * 0.5) / 1.0);
  EXPECT_EQ(d1[1], 2.0 * 2.0 / 0.25 + 3.0 * (1.0 * 0.25) / 0.5 + -1.0 * (0.5 * 0.25) / 0.5);
  EXPECT_EQ(d2[0], 12.0 - 2.0);
  EXPECT_EQ(d2[1], 24.0 - 2.0);
}

TEST(SumCorrections, AddsTermsInOrderOverManyStars) {
  // More stars than one block, values whose sums depend on the order.
  const std::size_t n = 1500;
  std::vector<double> x(n), cs(n), d1(n), d2(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = 1.0 + 1e-3 * static_cast<double>(i);
    // The angle ends at 1.499, below a quarter turn, so no cosine is zero.
    cs[i] = std::cos(0.001 * static_cast<double>(i));
  }
  // Doubles near 1e16 are 2 apart. At the first star 1e16 + 1 rounds back to 1e16 and the last
  // term leaves 0, whereas cancelling the large terms first would leave 1.
  const core::TermCorrection terms[] = {
      {1e16, x.data(), 0.0, cs.data(), cs.data(), x.data(), 0.0},
      {1.0, nullptr, 1.0, nullptr, cs.data(), nullptr, 1.0},
      {-1e16, x.data(), 0.0, cs.data(), cs.data(), x.data(), 0.0},
  };
  core::sum_corrections(n, terms, 3, d1.data(), d2.data());
  // Steps of 97 sample stars along the whole length without checking each one.
  for (std::size_t i = 0; i < n; i += 97) {
    double e1 = 0.0, e2 = 0.0;
    for (const core::TermCorrection& t : terms) {
      // The constant term has no projection array, so its value is taken as it is.
      const double col = t.x1 ? t.x1[i] * t.projection[i] : t.v1;
      e1 += t.c * col / t.cos2[i];
      e2 += t.c * (t.x2 ? t.x2[i] : t.v2);
    }
    EXPECT_EQ(d1[i], e1) << i;
    EXPECT_EQ(d2[i], e2) << i;
  }
}

TEST(BayesDiagnostics, ShrinkageConditionAndCorrelation) {
  const double D[] = {1.0, 0.0, 0.0, 2.0, 0.0, 0.0};  // 3 x 2, singular values 2 and 1
  // The covariance 1 over sqrt(4 * 1) gives the correlation 0.5 expected below.
  const double sigma[] = {4.0, 1.0, 1.0, 1.0};
  const core::BayesDiagnostics d = core::bayes_diagnostics(D, 3, 2, 2.0, 1.0, sigma);
  // A = 2 D'D = diag(2, 8); S = (A + I)^-1 A.
  EXPECT_DOUBLE_EQ(d.shrink(0), 2.0 / 3.0);
  // Each factor is a / (a + 1) for a = 2 and a = 8, and gamma is their sum.
  EXPECT_DOUBLE_EQ(d.shrink(1), 8.0 / 9.0);
  EXPECT_DOUBLE_EQ(d.gamma, 2.0 / 3.0 + 8.0 / 9.0);
  EXPECT_DOUBLE_EQ(d.cond, 2.0);
  EXPECT_DOUBLE_EQ(d.corr(0, 1), 0.5);
}

TEST(BayesDiagnostics, SingularSystemAndNonFiniteDesign) {
  // Both columns are equal, so D'D has only 2s and no inverse. With 0 as the fifth argument the
  // solve must fail; with 1 the diagonal becomes 3 and the determinant 9 - 4 = 5. The condition
  // number describes D alone and stays infinite.
  const double D[] = {1.0, 1.0, 1.0, 1.0};
  const double sigma[] = {1.0, 0.0, 0.0, 1.0};
  EXPECT_THROW(core::bayes_diagnostics(D, 2, 2, 1.0, 0.0, sigma), core::SingularMatrix);
  EXPECT_EQ(core::bayes_diagnostics(D, 2, 2, 1.0, 1.0, sigma).cond, std::numeric_limits<double>::infinity());
  const double bad[] = {1.0, kNan, 0.0, 1.0};
  // A NaN in the design is reported as a failed decomposition, not as a singular matrix.
  EXPECT_THROW(core::bayes_diagnostics(bad, 2, 2, 1.0, 1.0, sigma), core::SvdNotConverged);
}

}  // namespace
