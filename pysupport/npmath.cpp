/*
 * Applies sine, cosine, tangent and power to double buffers, by numpy's loops or, failing that,
 * the C library's functions. The first call imports numpy and keeps the four loops for the
 * process; later calls go straight to them. Each loop falls back by itself, so one missing leaves
 * the others in use.
 */
#include "pysupport/npmath.hpp"

#include "pysupport/lifetime.hpp"
#include "pysupport/numpy_internals.hpp"

#include <cmath>

namespace pysupport::npmath {
namespace {

struct Loops {
  UfuncLoop sin, cos, tan, pow;
};

Loops find_loops() {
  py::module_ numpy = py::module_::import("numpy");
  const auto loop = [&](const char* name, int nin) {
    // A name numpy lacks becomes None, for which the lookup returns an empty loop.
    return find_float64_loop(py::getattr(numpy, name, py::none()), nin);
  };
  // The order must match the members of Loops, since the braces fill them by position.
  return {loop("sin", 1), loop("cos", 1), loop("tan", 1), loop("power", 2)};
}

const Loops& loops() {
  static const Loops& found = kept(find_loops());
  return found;
}

void unary(const UfuncLoop& loop, double (*fallback)(double), const double* x, double* out, std::size_t n) {
  if (loop) {
    run_unary(loop, x, out, n);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) out[i] = fallback(x[i]);
}

}  // namespace

void init() { loops(); }

void sin(const double* x, double* out, std::size_t n) {
  unary(
      loops().sin, [](double v) { return std::sin(v); }, x, out, n);
}
void cos(const double* x, double* out, std::size_t n) {
  unary(
      loops().cos, [](double v) { return std::cos(v); }, x, out, n);
}
void tan(const double* x, double* out, std::size_t n) {
  unary(
      loops().tan, [](double v) { return std::tan(v); }, x, out, n);
}

void pow(const double* x, double y, double* out, std::size_t n) {
  if (const UfuncLoop& loop = loops().pow) {
    run_with_scalar(loop, x, y, out, n);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) out[i] = std::pow(x[i], y);
}

}  // namespace pysupport::npmath
