#include "merivel/model/cosines.hpp"

#include "pysupport/lifetime.hpp"
#include "pysupport/numpy_internals.hpp"
#include "pysupport/pyruntime.hpp"

#include <algorithm>
#include <cmath>

namespace merivel::model {
namespace {

// numpy.cos and its own float64 loop: called directly, the loop gives the
// same values without the cost of a ufunc call.
struct Cosine {
  py::object ufunc;
  pysupport::UfuncLoop loop;
};

const Cosine& cosine() {
  static const Cosine& c = pysupport::kept([] {
    py::object np_cos = py::module_::import("numpy").attr("cos");
    return Cosine{np_cos, pysupport::find_float64_loop(np_cos, 1)};
  }());
  return c;
}

}  // namespace

pysupport::DoubleArray cosines(const pysupport::DoubleArray& c2) {
  const Cosine& c = cosine();
  const auto n = static_cast<std::size_t>(c2.size());
  if (c.loop) {
    pysupport::DoubleArray out = pysupport::new_vector(n);
    pysupport::run_unary(c.loop, c2.data(), out.mutable_data(), n);
    return out;
  }
  const auto call = [&] {
    PyObject* r = PyObject_CallOneArg(c.ufunc.ptr(), c2.ptr());
    if (!r) throw py::error_already_set();
    return pysupport::DoubleArray(py::reinterpret_steal<py::object>(r));
  };
  const double* v = c2.data();
  if (std::all_of(v, v + n, [](double x) { return std::isfinite(x); })) return call();
  pysupport::FloatErrorsIgnored quiet;
  return call();
}

}  // namespace merivel::model
