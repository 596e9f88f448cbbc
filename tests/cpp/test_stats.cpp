/*
 * Pins the edge behaviour of the numeric helpers and of the line filter: summation order, NaN,
 * infinity, empty input and divisors that reach zero or below. Each test builds its own small
 * input, so the tests share only the two constants and can run in any order. Where EXPECT_EQ
 * compares doubles, the result must match to the last bit.
 */
#include "core/stats.hpp"
#include "core/textlines.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(NumpySum, PairwiseBlocksDifferFromASimpleLoop) {
  // 1e16 swallows a 1 added to it alone, but the pairwise tree adds the
  // ones to each other first: the order decides the result.
  std::vector<double> a(8, 1.0);
  // Doubles near 1e16 are 2 apart, so 1e16 + 1 rounds back to 1e16. Summed in pairs, the first
  // pair loses its 1, but the next 2 and then 4 survive, giving 1e16 + 6.
  a[0] = 1e16;
  double loop = 0.0;
  for (double v : a) loop += v;
  EXPECT_EQ(loop, 1e16);
  EXPECT_EQ(core::numpy_sum(a.data(), a.size()), 1e16 + 6.0);
  EXPECT_EQ(core::numpy_sum(a.data(), 0), 0.0);
}

TEST(Median, OddEvenNanEmpty) {
  const double odd[] = {5.0, 1.0, 3.0};
  const double even[] = {4.0, 1.0, 3.0, 2.0};
  const double with_nan[] = {1.0, kNan, 3.0};
  EXPECT_EQ(core::median(odd, 3), 3.0);
  EXPECT_EQ(core::median(even, 4), 2.5);
  EXPECT_TRUE(std::isnan(core::median(with_nan, 3)));
  EXPECT_TRUE(std::isnan(core::median(odd, 0)));
}

TEST(PopulationSd, DivisorHasNoGuard) {
  const double r[] = {3.0, 4.0, 0.0, 0.0};
  const double zeros[] = {0.0, 0.0};
  // The squares sum to 25 and the divisor is 4 / 2 - k: 1 gives 5, 0 gives inf, and -1 gives the
  // root of a negative number, NaN.
  EXPECT_EQ(core::population_sd(r, 4, 1), 5.0);
  EXPECT_EQ(core::population_sd(r, 4, 0), std::sqrt(12.5));
  EXPECT_EQ(core::population_sd(r, 4, 2), kInf);
  EXPECT_TRUE(std::isnan(core::population_sd(r, 4, 3)));
  EXPECT_TRUE(std::isnan(core::population_sd(zeros, 2, 1)));
}

TEST(AllClose, ToleranceNanAndInfinity) {
  const double close[] = {1.0, 1.0 + 1e-5, 1.0 - 1e-5};
  const double apart[] = {1.0, 1.0 + 2.1e-5};
  const double nan_first[] = {kNan, kNan};
  const double infs[] = {kInf, kInf};
  EXPECT_TRUE(core::all_close_to_first(close, 3));
  EXPECT_FALSE(core::all_close_to_first(apart, 2));
  EXPECT_FALSE(core::all_close_to_first(nan_first, 2));
  EXPECT_TRUE(core::all_close_to_first(infs, 2));
}

TEST(FlagOutliers, SortedByStarThenAxisAndMadZeroSkipped) {
  // Axis 0: star 3 far off; axis 1: star 1 far off below the median.
  const double r[] = {0.0, 1.0, -1.0, 50.0, 0.5, 0.0, -40.0, 1.0, -1.0, 0.5};
  // Axis 0 has median 0.5 and MAD 0.5, axis 1 has 0 and 1. Star 1 comes first although its outlier
  // is on axis 1.
  auto flags = core::flag_outliers(r, 10, 5, 3.5);
  ASSERT_EQ(flags.size(), 2u);
  EXPECT_EQ(flags[0].index, 1u);
  EXPECT_EQ(flags[0].axis, 1);
  EXPECT_LT(flags[0].z, -3.5);
  EXPECT_EQ(flags[1].index, 3u);
  EXPECT_EQ(flags[1].axis, 0);
  EXPECT_DOUBLE_EQ(flags[1].z, 0.6745 * 49.5 / 0.5);
  // More than half equal: MAD 0, nothing flagged however far the rest.
  const double flat[] = {2.0, 2.0, 2.0, 900.0, 0.0, 0.0, 0.0, 0.0};
  EXPECT_TRUE(core::flag_outliers(flat, 8, 4, 3.5).empty());
}

TEST(Correlations, UnitDiagonal) {
  const double cov[] = {4.0, -1.9, -1.9, 1.0};
  double sd[2], corr[4];
  core::correlations(cov, 2, sd, corr);
  EXPECT_EQ(sd[0], 2.0);
  EXPECT_EQ(corr[0], 1.0);
  EXPECT_DOUBLE_EQ(corr[1], -0.95);
  EXPECT_EQ(corr[1], corr[2]);
}

TEST(KeepLines, EveryLineEndAndNumbering) {
  const std::string text = "# c\r\n1 2 3 4\r  # note\n\n5 6 7 8";
  EXPECT_EQ(core::keep_lines(text, {2, 5}), "\n1 2 3 4\n\n\n5 6 7 8");
  EXPECT_EQ(core::keep_lines("a\nb\n", {2}), "\nb\n");
  EXPECT_EQ(core::keep_lines("", {}), "");
}

}  // namespace
