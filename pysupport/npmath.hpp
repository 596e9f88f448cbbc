#pragma once
// The element-wise sine, cosine, tangent and power of numpy, applied from
// C++ to contiguous float64 buffers.
//
// Our values must be the ones numpy gives for the same formulas, and numpy
// evaluates these functions with its own (often vectorised) float64 loops,
// which differ from the C library in the last bits. So the loops are taken
// from numpy's ufunc objects once and called directly, without numpy's
// dispatch machinery (and silently: no floating-point warnings); where a
// loop cannot be found, the C library stands in.

#include <cstddef>

namespace pysupport::npmath {

// Looks the loops up, importing numpy; the functions below do it on first
// use. Raises nothing: a missing loop means the C library's function.
void init();

void sin(const double* x, double* out, std::size_t n);
void cos(const double* x, double* out, std::size_t n);
void tan(const double* x, double* out, std::size_t n);
// out[i] = x[i] ** y
void pow(const double* x, double y, double* out, std::size_t n);

}  // namespace pysupport::npmath
