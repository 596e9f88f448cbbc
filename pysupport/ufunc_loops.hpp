#pragma once
// numpy's own float64 loops of its element-wise functions, called directly
// on contiguous buffers from C++.
//
// numpy evaluates sin, cos, tan and power with its own (often vectorised)
// loops, which differ from the C library in the last bits. Where our values
// must equal numpy's, the loop is taken from the ufunc object once and run
// without numpy's dispatch machinery. Only the layout of numpy's public
// ufunc object is relied on; anything unexpected gives an empty loop and the
// caller falls back.

#include "pysupport/pybind11.hpp"

#include <cstddef>

namespace pysupport {

struct UfuncLoop {
  void* function = nullptr;  // a PyUFuncGenericFunction
  void* data = nullptr;
  explicit operator bool() const { return function != nullptr; }
};

// The loop of `ufunc` (numpy.cos, numpy.power, ...) whose nin inputs and
// one output are all float64; empty when there is none.
UfuncLoop find_float64_loop(py::handle ufunc, int nin);

// out[i] = f(x[i]) over n contiguous values, with a found loop.
void run_unary(const UfuncLoop& loop, const double* x, double* out, std::size_t n);

// out[i] = f(x[i], y) over n contiguous values: y passed with stride 0, as
// numpy passes a broadcast scalar.
void run_with_scalar(const UfuncLoop& loop, const double* x, double y, double* out, std::size_t n);

}  // namespace pysupport
