#pragma once
// The element-wise sine, cosine, tangent and power of numpy, applied from
// C++ to contiguous float64 buffers.
//
// The terms must give the values numpy gives for their formulas, and numpy
// evaluates these functions with its own (often vectorised) float64 loops,
// which differ from the C library in the last bits. So the loops are taken
// from numpy's ufunc objects and called directly, without numpy's dispatch
// machinery; where a loop cannot be found, the C library stands in.

#include <cstddef>

namespace tessary::npmath {

// Looks the loops up; called once when the module is set up, with numpy
// importable. Raises nothing: a missing loop means the C library's function.
void init();

void sin(const double* x, double* out, std::size_t n);
void cos(const double* x, double* out, std::size_t n);
void tan(const double* x, double* out, std::size_t n);
// out[i] = x[i] ** y
void pow(const double* x, double y, double* out, std::size_t n);

// True when every function uses numpy's own loop.
bool uses_numpy();

}  // namespace tessary::npmath
