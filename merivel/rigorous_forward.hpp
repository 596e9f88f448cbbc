#pragma once
// The forward model with its flexure iteration, the rigorous residuals and
// their Jacobian: merivel.rigorous.forward, _corrections, residuals,
// sky_rms, jacobian, axis_weights and ConvergenceError.
#include "pysupport/pybind11.hpp"

#include "core/geometry.hpp"
#include "merivel/rigorous.hpp"
#include "pysupport/arrays.hpp"

#include <cstddef>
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
// n x k float64 matrices, k the number of names.
struct DesignColumns {
  pysupport::DoubleArray x1;
  pysupport::DoubleArray x2;
  py::list names;
  std::size_t k = 0;
};
DesignColumns call_columns(py::handle columns, py::handle c1, py::handle c2, std::size_t n);

// The predicted positions (c1_sky, c2_sky), each shaped like its reading.
struct Sky {
  pysupport::DoubleArray c1;
  pysupport::DoubleArray c2;
};
Sky forward_model(const ModeInfo& mode, const Positions& enc, py::handle p, py::handle columns, long long n_inner);

// The rigorous residual vector (2n values, radians, observed minus predicted).
pysupport::DoubleArray residual_vector(const ModeInfo& mode, py::handle p, const Positions& enc, const Positions& obs,
                                       py::handle columns, long long n_inner);

// d(residuals)/d(coefficient) by central differences, one column per name of
// `terms`: a (2n, k) row-major matrix.
pysupport::DoubleArray jacobian_matrix(const ModeInfo& mode, py::handle p, const py::list& terms, const Positions& enc,
                                       const Positions& obs, py::handle columns, double step, long long n_inner);

// The (w, s1, s2) of a residual vector of 2n values.
struct Weights {
  pysupport::DoubleArray w;
  double s1;
  double s2;
};
Weights weights_of(const double* r, std::size_t n);

// Registers the functions and constants above on merivel.rigorous.
void register_forward(py::module_& m);

}  // namespace merivel
