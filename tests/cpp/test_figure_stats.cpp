/*
 * Checks the numbers behind the residual figures: wrapped and projected residuals in arcseconds,
 * their summary, angles in degrees, magnitudes and the mean. Inputs are small enough to work out
 * by hand, and the edge cases are the wrap at north, an all-zero set, NaN and an empty array.
 */
#include "core/figure_stats.hpp"
#include "core/geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr double kDeg = core::kPi / 180.0;
const double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(RawResiduals, WrapAcrossNorthAndProjectOnTheCommandedCoordinate) {
  // Commanded 359.9 deg, observed 0.1 deg: 0.2 deg short, not 359.8 deg
  // the other way; projected with cos(60 deg) = 0.5.
  const double c1r[] = {359.9 * kDeg, 10.0 * kDeg};
  const double c2r[] = {60.0 * kDeg, 0.0};
  const double c1a[] = {0.1 * kDeg, 10.0 * kDeg};
  // One arcsecond above the commanded 0, so the residual, commanded minus observed, is -1.
  const double c2a[] = {60.0 * kDeg, 1.0 / 3600.0 * kDeg};
  double r1[2], r2[2];
  core::raw_residuals(2, c1r, c2r, c1a, c2a, r1, r2);
  EXPECT_NEAR(r1[0], -0.2 * 3600.0 * 0.5, 1e-9);
  EXPECT_NEAR(r2[0], 0.0, 1e-12);
  EXPECT_EQ(r1[1], 0.0);
  EXPECT_NEAR(r2[1], -1.0, 1e-12);
}

TEST(SummariseResiduals, RmsTotalLargestAndLimitComeFromTheirOwnAxes) {
  // The squares sum to 10 on axis 1 and 53 on axis 2. The total divides their sum, 63, by the 4
  // stars, not by the 8 values.
  const double r1[] = {3.0, 0.0, -1.0, 0.0};
  const double r2[] = {4.0, -6.0, 1.0, 0.0};
  const core::ResidualSummary s = core::summarise_residuals(r1, r2, 4);
  EXPECT_DOUBLE_EQ(s.rms1, std::sqrt(10.0 / 4.0));
  EXPECT_DOUBLE_EQ(s.rms2, std::sqrt(53.0 / 4.0));
  EXPECT_DOUBLE_EQ(s.total, std::sqrt(63.0 / 4.0));
  // Star 1 gives hypot(3, 4) = 5 and star 2 gives 6, while the extremes 3 and 6 would give about
  // 6.7.
  EXPECT_EQ(s.largest, 6.0);  // star 2, not the hypot of the two axes' extremes
  EXPECT_DOUBLE_EQ(s.limit, 1.1 * 6.0);
}

TEST(SummariseResiduals, AllZeroGivesZeroWidthAndNanPropagates) {
  const double z[] = {0.0, 0.0};
  const core::ResidualSummary zero = core::summarise_residuals(z, z, 2);
  EXPECT_EQ(zero.limit, 0.0);
  EXPECT_EQ(zero.largest, 0.0);
  // The NaN must reach the largest value and the limit but leave the other axis at 0.
  const double with_nan[] = {1.0, kNan};
  const core::ResidualSummary s = core::summarise_residuals(with_nan, z, 2);
  EXPECT_TRUE(std::isnan(s.rms1));
  EXPECT_TRUE(std::isnan(s.largest));
  EXPECT_TRUE(std::isnan(s.limit));
  EXPECT_EQ(s.rms2, 0.0);
}

TEST(AnglesInDegrees, HourAnglesWrapIntoMinus180To180) {
  const std::vector<double> rad = {350.0 * kDeg, 180.0 * kDeg, 0.0, 179.0 * kDeg, 90.0 * kDeg};
  std::vector<double> wrapped(rad.size()), plain(rad.size());
  core::angles_in_degrees(rad.size(), rad.data(), true, wrapped.data());
  core::angles_in_degrees(rad.size(), rad.data(), false, plain.data());
  // The wrapped range is half open: 350 becomes -10, and 180 itself goes to the lower end, -180.
  const std::vector<double> expect = {-10.0, -180.0, 0.0, 179.0, 90.0};
  for (std::size_t i = 0; i < rad.size(); ++i) {
    EXPECT_NEAR(wrapped[i], expect[i], 1e-9) << i;
    EXPECT_NEAR(plain[i], rad[i] / kDeg, 1e-9) << i;
  }
  // The wrap must not turn zero into -0.0, which would print with a sign.
  EXPECT_FALSE(std::signbit(wrapped[2]));
}

TEST(MagnitudesInArcsec, AbsoluteValues) {
  const double rad[] = {-core::AS, 2.0 * core::AS, 0.0};
  double as[3];
  core::magnitudes_in_arcsec(3, rad, as);
  EXPECT_NEAR(as[0], 1.0, 1e-12);
  EXPECT_NEAR(as[1], 2.0, 1e-12);
  EXPECT_EQ(as[2], 0.0);
}

TEST(NumpyMean, PairwiseSumOverCount) {
  const double a[] = {1.0, 2.0, 6.0};
  EXPECT_EQ(core::numpy_mean(a, 3), 3.0);
  // The mean of no values is NaN, not zero or an exception.
  EXPECT_TRUE(std::isnan(core::numpy_mean(a, 0)));
}

}  // namespace
