#pragma once
// The exact mount rotation, free of Python: the kernels behind
// merivel.rigorous. Every per-star formula is written in the same order of
// operations as its array form, so the results agree to the last bit with
// the same steps done on whole arrays.

#include <cmath>
#include <cstddef>
#include <vector>

namespace core {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 2.0 * kPi;
// One arcsecond in radians, and arcseconds per radian.
constexpr double AS = kPi / 180.0 / 3600.0;
constexpr double RAD2AS = 1.0 / AS;

// Radians to degrees as numpy.degrees computes it, and to arcseconds as
// degrees times 3600 (which can differ from x * RAD2AS in the last bit).
inline double degrees(double radians) { return radians * (180.0 / kPi); }
inline double degrees_times_3600(double radians) { return degrees(radians) * 3600.0; }

// The standard deviation, in arcseconds, that a precision (1/rad^2) stands
// for: the square root of 1 / precision, in degrees, times 3600.
inline double precision_width(double precision) { return degrees_times_3600(std::sqrt(1.0 / precision)); }

// x mod y with the sign of y (Python's float %, numpy.mod): an exact zero
// comes out as +0.0 for a positive y. Values already in (0, y), most angles,
// are their own remainder and skip the division.
double floored_mod_by_fmod(double x, double y);
inline double floored_mod(double x, double y) { return x > 0.0 && x < y ? x : floored_mod_by_fmod(x, y); }

// (a - b + pi) mod 2pi - pi: the difference brought into [-pi, pi).
inline double angdiff(double a, double b) { return floored_mod(a - b + kPi, kTwoPi) - kPi; }

// ((deg + 180) mod 360) - 180: an angle in degrees brought into [-180, 180),
// as hour angles are shown.
inline double wrap_180(double deg) { return floored_mod(deg + 180.0, 360.0) - 180.0; }

// The four geometry slots of the mount: collimation, non-perpendicularity
// and the two roll-axis misalignments, radians.
struct GeometrySlots {
  double ca = 0.0;
  double np = 0.0;
  double an = 0.0;
  double aw = 0.0;
  // The same four angles to the bit (signed zeros and NaNs included).
  bool same_as(const GeometrySlots& o) const;
};

// The per-star trigonometry of the rotation step that depends on the reading
// alone: cos and sin of the pitch angle b = c2 and of the roll -a = c1 - off.
// Computed once for a set of stars, it serves every coefficient map.
struct RotationBasis {
  std::vector<double> cb, sb, ca, sa;
  RotationBasis(double roll_offset, std::size_t n, const double* c1_enc, const double* c2_enc);
};

// The rotation step on a prepared basis.
void rotate(const GeometrySlots& g, double roll_offset, const RotationBasis& basis, double* c1_geo, double* c2_geo);

// The rotation step: the encoder reading of n stars turned into the
// geometric position by the four rotation angles. The roll angle is
// roll_offset - c1, the pitch angle c2; c1_geo comes out in [0, 2pi) and
// c2_geo = arcsin of the clipped z component.
void rotation_step(const GeometrySlots& g, double roll_offset, std::size_t n, const double* c1_enc,
                   const double* c2_enc, double* c1_geo, double* c2_geo);

}  // namespace core
