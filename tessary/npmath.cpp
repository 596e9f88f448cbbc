/*
 * Applies sine, cosine, tangent and power to whole float64 buffers, through numpy's own loops
 * where they were found and the C library otherwise. init fills four loop objects shared by the
 * file, and each function tests its own loop on every call, so the choice is made per function and
 * init has to run first for numpy's loops to be used.
 */
#include "tessary/npmath.hpp"

#include "pysupport/numpy_internals.hpp"

#include <cmath>

namespace tessary::npmath {
namespace {

pysupport::UfuncLoop sin_loop, cos_loop, tan_loop, pow_loop;

void unary(const pysupport::UfuncLoop& loop, double (*fallback)(double), const double* x, double* out, std::size_t n) {
  if (loop) {
    pysupport::run_unary(loop, x, out, n);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) out[i] = fallback(x[i]);
}

}  // namespace

void init() {
  py::module_ numpy = py::module_::import("numpy");
  const auto loop = [&](const char* name, int nin) {
    // A name numpy lacks is passed on as None instead of raising AttributeError.
    return pysupport::find_float64_loop(py::getattr(numpy, name, py::none()), nin);
  };
  sin_loop = loop("sin", 1);
  cos_loop = loop("cos", 1);
  tan_loop = loop("tan", 1);
  pow_loop = loop("power", 2);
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
  if (pow_loop) {
    pysupport::run_with_scalar(pow_loop, x, y, out, n);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) out[i] = std::pow(x[i], y);
}

// One missing loop makes this false, although the other functions still use theirs.
bool uses_numpy() { return sin_loop && cos_loop && tan_loop && pow_loop; }

}  // namespace tessary::npmath
