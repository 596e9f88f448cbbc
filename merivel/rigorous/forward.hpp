#pragma once
// The forward model with its flexure iteration, the rigorous residuals and
// their Jacobian: merivel.rigorous.forward, _corrections, residuals,
// sky_rms, jacobian and axis_weights; ConvergenceError is raised here.
#include "pysupport/pybind11.hpp"

#include "core/geometry.hpp"
#include "merivel/rigorous/rigorous.hpp"
#include "pysupport/arrays.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace merivel {

// The default largest number of flexure passes, and the stop threshold of
// the flexure iteration: one micro-arcsecond, in radians.
constexpr long long kFlexureMaxPasses = 50;
constexpr double kFlexureTol = 1e-06 * core::AS;

// Coordinates of n stars, converted to float64 (any shape; n values each).
struct Positions {
  pysupport::DoubleArray c1;
  pysupport::DoubleArray c2;
  std::size_t n = 0;
};

// Converts a pair of coordinates; a ValueError when their sizes differ.
// `what` names the pair in that message ("c1_enc and c2_enc").
Positions positions(py::handle c1, py::handle c2, const char* what);

// Converts observed positions that must match the n stars of `enc`.
Positions observed_positions(py::handle c1, py::handle c2, const Positions& enc);

// One evaluation of a TermSet at n positions: X1 and X2 checked to be
// n x k float64 matrices, k the number of names, held column-major (a term
// set's own matrices are; a row-major one handed in is converted).
struct DesignColumns {
  pysupport::ColumnMajorArray x1;
  pysupport::ColumnMajorArray x2;
  py::list names;
  std::size_t k = 0;
};
DesignColumns call_columns(py::handle columns, py::handle c1, py::handle c2, std::size_t n);

// Buffers shared by the forward evaluations of one set of stars (the 2k + 1
// evaluations of a fit iteration use one): the cosines of the fixed
// coordinates (the C library's, and numpy's of the reading, which the term
// set's X1 columns carry), the per-pass values and the two alternating
// flexure positions handed to the term set, with their numpy cosines.
struct StarWork {
  StarWork(const ModeInfo& mode, const Positions& enc, const Positions* obs);
  const Positions& enc;
  const Positions* obs;
  // The reading's own trigonometry, and the last geometric position with
  // the rotation angles it was made for: the Jacobian's columns of
  // non-rotation terms share the rotation angles of the map they perturb.
  core::RotationBasis basis;
  core::GeometrySlots geo_slots;
  bool geo_valid = false;
  std::vector<double> cos_enc, np_cos_enc, cos_obs, geo1, geo2, d1, d2, sky1, sky2;
  pysupport::DoubleArray flex1[2], flex2[2];
  std::vector<double> cos_sky[2];
  bool flex_made[2] = {false, false};
};

// The encoder readings and the observed positions of n stars, converted and
// checked, with the buffers of their forward evaluations.
struct ObservedStars {
  ObservedStars(const ModeInfo& mode, py::handle c1_enc, py::handle c2_enc, py::handle c1_obs, py::handle c2_obs);
  ObservedStars(const ObservedStars&) = delete;
  ObservedStars& operator=(const ObservedStars&) = delete;
  const Positions enc;
  const Positions obs;
  StarWork work;
};

// The forward model: the prediction (c1_sky, c2_sky) of every star of
// work.enc written to c1_sky, c2_sky (n values each).
void forward_into(const ModeInfo& mode, py::handle p, py::handle columns, long long n_inner, StarWork& work,
                  double* c1_sky, double* c2_sky);

// The rigorous residual vector of work.enc against *work.obs: 2n values,
// radians, observed minus predicted.
void residuals_into(const ModeInfo& mode, py::handle p, py::handle columns, long long n_inner, StarWork& work,
                    double* r);
pysupport::DoubleArray residual_vector(const ModeInfo& mode, py::handle p, py::handle columns, long long n_inner,
                                       StarWork& work);

// d(residuals)/d(coefficient) by central differences, one column per name of
// `terms`: a (2n, k) row-major matrix.
pysupport::DoubleArray jacobian_matrix(const ModeInfo& mode, py::handle p, const py::list& terms, py::handle columns,
                                       double step, long long n_inner, StarWork& work);

// The (w, s1, s2) of a residual vector of 2n values.
struct Weights {
  pysupport::DoubleArray w;
  double s1;
  double s2;
};
Weights weights_of(const double* r, std::size_t n);

// The functions of merivel.rigorous of the same names (forward,
// _corrections, residuals, sky_rms, jacobian, axis_weights).
py::tuple forward(py::handle c1_enc, py::handle c2_enc, py::handle p, py::handle columns, const std::string& mode,
                  py::handle phi, long long n_inner);
py::tuple corrections(py::handle p, py::handle columns, py::handle c1_enc, py::handle c2_enc, py::handle c1_arg,
                      py::handle c2_arg, py::handle flexure, py::handle rot);
pysupport::DoubleArray residuals(py::handle p, py::handle c1_enc, py::handle c2_enc, py::handle c1_obs,
                                 py::handle c2_obs, py::handle columns, const std::string& mode, py::handle phi,
                                 long long n_inner);
double sky_rms(py::handle r);
pysupport::DoubleArray jacobian(py::handle p, py::handle terms, py::handle c1_enc, py::handle c2_enc, py::handle c1_obs,
                                py::handle c2_obs, py::handle columns, const std::string& mode, py::handle phi,
                                double step, long long n_inner);
py::tuple axis_weights(py::handle r, long long n);

}  // namespace merivel
