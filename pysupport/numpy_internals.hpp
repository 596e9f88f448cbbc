#pragma once
// Every use of numpy's internal layout and constants and of pybind11's
// py::detail: an upgrade of either touches this file only. Everything else
// goes through pybind11's public array API (pysupport/arrays.hpp).
//
// - find_float64_loop / run_unary / run_with_scalar: numpy's own float64
//   loops of its element-wise functions (sin, cos, tan, power), run on
//   contiguous buffers. numpy's loops differ from the C library in the last
//   bits, and our values must equal numpy's; the loop is taken from the
//   ufunc object once and run without numpy's dispatch. Only the layout of
//   numpy's public ufunc object is relied on; anything unexpected gives an
//   empty loop and the caller falls back.
// - is_ndarray / readable_in_place / array_parts: a look at an array's
//   dimensions and data without a call into the interpreter, for the few
//   checks that run on every evaluation of the terms.
// - float64_view: an array over memory of ours, kept alive by `base`.
// - array_state: what Python code can change about an existing array, to
//   tell later whether anything was.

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

// isinstance(obj, numpy.ndarray).
bool is_ndarray(PyObject* obj);

// A float64 array that can be read in place: native byte order, aligned,
// C-contiguous.
bool readable_in_place(PyObject* obj);

// The dimensions and the first byte of an ndarray (is_ndarray true).
struct ArrayParts {
  int ndim;
  const py::ssize_t* dims;
  const char* data;
};
ArrayParts array_parts(PyObject* array);

// A writable C-contiguous float64 array of the given dimensions over
// `data`, which `base` owns; the array holds a reference to `base`.
py::object float64_view(std::size_t ndim, const py::ssize_t* dims, double* data, py::handle base);

// Where an array's data lie, and its dimensions, strides, type, flags and
// base, for one-dimensional arrays (others compare unequal to every state).
struct ArrayState {
  const char* data = nullptr;
  int ndim = -1;
  py::ssize_t size = 0;
  py::ssize_t stride = 0;
  const void* descr = nullptr;
  int flags = 0;
  const PyObject* base = nullptr;
  bool operator==(const ArrayState& o) const {
    return ndim == 1 && data == o.data && ndim == o.ndim && size == o.size && stride == o.stride && descr == o.descr &&
           flags == o.flags && base == o.base;
  }
};
ArrayState array_state(PyObject* array);

}  // namespace pysupport
