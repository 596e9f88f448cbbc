#include "tessary/npmath.hpp"

#include "pysupport/pybind11.hpp"

// Only the declarations: numpy's C-API tables are never used here.
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#define NO_IMPORT_UFUNC
#define PY_UFUNC_UNIQUE_SYMBOL tessary_ufunc_api_unused
#include <numpy/ndarraytypes.h>
#include <numpy/ufuncobject.h>

#include <cmath>
#include <cstring>

namespace tessary::npmath {

namespace {

struct Loop {
  PyUFuncGenericFunction function = nullptr;
  void* data = nullptr;
};

Loop sin_loop, cos_loop, tan_loop, pow_loop;

// The loop of `ufunc` whose operands are all float64, or none. Only the
// layout of numpy's public ufunc object is relied on; anything unexpected
// leaves the C library in charge.
Loop find_loop(py::handle numpy, const char* name, int nin) {
  py::object ufunc = py::getattr(numpy, name, py::none());
  if (ufunc.is_none() || std::strcmp(Py_TYPE(ufunc.ptr())->tp_name, "numpy.ufunc") != 0) return {};
  auto* u = reinterpret_cast<PyUFuncObject*>(ufunc.ptr());
  if (u->nin != nin || u->nout != 1 || u->functions == nullptr || u->types == nullptr) return {};
  const int nargs = nin + 1;
  for (int k = 0; k < u->ntypes; ++k) {
    bool all_double = true;
    for (int a = 0; a < nargs; ++a) all_double = all_double && u->types[k * nargs + a] == NPY_DOUBLE;
    if (all_double && u->functions[k] != nullptr) return {u->functions[k], u->data ? u->data[k] : nullptr};
  }
  return {};
}

void unary(const Loop& loop, double (*fallback)(double), const double* x, double* out, std::size_t n) {
  if (n == 0) return;
  if (loop.function == nullptr) {
    for (std::size_t i = 0; i < n; ++i) out[i] = fallback(x[i]);
    return;
  }
  char* args[2] = {const_cast<char*>(reinterpret_cast<const char*>(x)), reinterpret_cast<char*>(out)};
  const npy_intp dims[1] = {static_cast<npy_intp>(n)};
  const npy_intp steps[2] = {sizeof(double), sizeof(double)};
  loop.function(args, dims, steps, loop.data);
}

}  // namespace

void init() {
  py::module_ numpy = py::module_::import("numpy");
  sin_loop = find_loop(numpy, "sin", 1);
  cos_loop = find_loop(numpy, "cos", 1);
  tan_loop = find_loop(numpy, "tan", 1);
  pow_loop = find_loop(numpy, "power", 2);
}

void sin(const double* x, double* out, std::size_t n) {
  unary(
      sin_loop, [](double v) { return std::sin(v); }, x, out, n);
}
void cos(const double* x, double* out, std::size_t n) {
  unary(
      cos_loop, [](double v) { return std::cos(v); }, x, out, n);
}
void tan(const double* x, double* out, std::size_t n) {
  unary(
      tan_loop, [](double v) { return std::tan(v); }, x, out, n);
}

void pow(const double* x, double y, double* out, std::size_t n) {
  if (n == 0) return;
  if (pow_loop.function == nullptr) {
    for (std::size_t i = 0; i < n; ++i) out[i] = std::pow(x[i], y);
    return;
  }
  // The exponent as a broadcast operand: stride 0, as numpy passes a scalar.
  char* args[3] = {const_cast<char*>(reinterpret_cast<const char*>(x)), reinterpret_cast<char*>(&y),
                   reinterpret_cast<char*>(out)};
  const npy_intp dims[1] = {static_cast<npy_intp>(n)};
  const npy_intp steps[3] = {sizeof(double), 0, sizeof(double)};
  pow_loop.function(args, dims, steps, pow_loop.data);
}

bool uses_numpy() { return sin_loop.function && cos_loop.function && tan_loop.function && pow_loop.function; }

}  // namespace tessary::npmath
