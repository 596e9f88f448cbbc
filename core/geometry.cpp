/*
 * Turns encoder angles into geometric ones by rotating the optical axis through pitch,
 * non-perpendicularity, roll and attitude. The trigonometry of the readings is held in a basis, so
 * one basis can serve many sets of slots, while the attitude matrix is built once per call and
 * shared by all stars.
 */
#include "core/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace core {

double floored_mod_by_fmod(double x, double y) {
  double mod = std::fmod(x, y);
  if (mod != 0.0) {
    // fmod takes the sign of x, so a differing sign is shifted by one period: -1 mod 360 goes from
    // -1 to 359.
    if ((y < 0) != (mod < 0)) mod += y;
  } else {
    mod = std::copysign(0.0, y);
  }
  return mod;
}

bool GeometrySlots::same_as(const GeometrySlots& o) const {
  const double a[4] = {ca, np, an, aw}, b[4] = {o.ca, o.np, o.an, o.aw};
  // Comparing bytes tells -0.0 from 0.0 and lets identical NaNs match, unlike ==.
  return std::memcmp(a, b, sizeof a) == 0;
}

RotationBasis::RotationBasis(double roll_offset, std::size_t n, const double* c1_enc, const double* c2_enc)
    : cb(n), sb(n), ca(n), sa(n) {
  for (std::size_t i = 0; i < n; ++i) {
    const double a = roll_offset - c1_enc[i];
    const double b = c2_enc[i];
    cb[i] = std::cos(b);
    sb[i] = std::sin(b);
    ca[i] = std::cos(-a);
    sa[i] = std::sin(-a);
  }
}

// The roll_offset must be the one the basis was built with, since it is used again to turn roll
// back into c1. Both outputs need room for as many values as the basis has stars.
void rotate(const GeometrySlots& g, double roll_offset, const RotationBasis& basis, double* c1_geo, double* c2_geo) {
  // Attitude M = R1(aw) . R2(-an), shared by all stars; V = M^T A below.
  const double c_aw = std::cos(g.aw), s_aw = std::sin(g.aw);
  const double c_an = std::cos(-g.an), s_an = std::sin(-g.an);
  // R1(t) = [[1,0,0],[0,c,s],[0,-s,c]], R2(t) = [[c,0,-s],[0,1,0],[s,0,c]].
  const double r1[3][3] = {{1.0, 0.0, 0.0}, {0.0, c_aw, s_aw}, {0.0, -s_aw, c_aw}};
  const double r2[3][3] = {{c_an, 0.0, -s_an}, {0.0, 1.0, 0.0}, {s_an, 0.0, c_an}};
  double m[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      m[i][j] = r1[i][0] * r2[0][j] + r1[i][1] * r2[1][j] + r1[i][2] * r2[2][j];
    }
  }
  const double c_ca = std::cos(g.ca), s_ca = std::sin(g.ca);
  const double c_np = std::cos(g.np), s_np = std::sin(g.np);
  // Optical axis in the pitch-axis frame.
  const double tx = c_ca, ty = s_ca, tz = 0.0;
  const std::size_t n = basis.cb.size();
  for (std::size_t i = 0; i < n; ++i) {
    const double cb = basis.cb[i], sb = basis.sb[i];
    // Pitch, then non-perpendicularity about the first axis.
    const double x1 = cb * tx - sb * tz;
    const double y1 = ty;
    const double z1 = sb * tx + cb * tz;
    // This order matters: the rotation by np mixes in z1, which already carries the pitch.
    const double y2 = c_np * y1 + s_np * z1;
    const double z2 = -s_np * y1 + c_np * z1;
    // Roll by -a about the third axis.
    const double ca_ = basis.ca[i], sa_ = basis.sa[i];
    const double ax = ca_ * x1 + sa_ * y2;
    const double ay = -sa_ * x1 + ca_ * y2;
    const double az = z2;
    // Back through the attitude (the transpose of m).
    const double vx = m[0][0] * ax + m[1][0] * ay + m[2][0] * az;
    const double vy = m[0][1] * ax + m[1][1] * ay + m[2][1] * az;
    const double vz = m[0][2] * ax + m[1][2] * ay + m[2][2] * az;
    // With all four slots zero and cos(b) > 0, atan2 returns the roll angle a up to whole turns,
    // so roll_offset - a gives back c1 modulo 2pi.
    c1_geo[i] = floored_mod(roll_offset - std::atan2(vy, vx), kTwoPi);
    // Rounding can push vz just past 1 in magnitude, where asin would return NaN.
    c2_geo[i] = std::asin(std::clamp(vz, -1.0, 1.0));
  }
}

void rotation_step(const GeometrySlots& g, double roll_offset, std::size_t n, const double* c1_enc,
                   const double* c2_enc, double* c1_geo, double* c2_geo) {
  rotate(g, roll_offset, RotationBasis(roll_offset, n, c1_enc, c2_enc), c1_geo, c2_geo);
}

}  // namespace core
