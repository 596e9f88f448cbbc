#include "merivel/model_cosines.hpp"

#include "pysupport/pyruntime.hpp"

// Only the declarations: numpy's C-API tables are never used here.
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#define NO_IMPORT_UFUNC
#define PY_UFUNC_UNIQUE_SYMBOL merivel_ufunc_api_unused
#include <numpy/ndarraytypes.h>
#include <numpy/ufuncobject.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace merivel::model {
namespace {

struct Loop {
  PyUFuncGenericFunction function = nullptr;
  void* data = nullptr;
};

// numpy.cos's own float64 loop, which its ufunc runs on a contiguous
// array: called directly, it gives the same values without the cost of a
// ufunc call. Only the layout of numpy's public ufunc object is relied on;
// anything unexpected leaves the ufunc call in charge.
Loop cos_loop(py::handle np_cos) {
  if (std::strcmp(Py_TYPE(np_cos.ptr())->tp_name, "numpy.ufunc") != 0) return {};
  const auto* u = reinterpret_cast<const PyUFuncObject*>(np_cos.ptr());
  if (u->nin != 1 || u->nout != 1 || u->functions == nullptr || u->types == nullptr) return {};
  for (int k = 0; k < u->ntypes; ++k) {
    if (u->types[2 * k] == NPY_DOUBLE && u->types[2 * k + 1] == NPY_DOUBLE) {
      return u->functions[k] ? Loop{u->functions[k], u->data ? u->data[k] : nullptr} : Loop{};
    }
  }
  return {};
}

struct Cosine {
  py::object ufunc;
  Loop loop;
};

const Cosine& cosine() {
  // Leaked on purpose, as a module-level reference would be.
  static const Cosine* c = [] {
    py::object np_cos = py::module_::import("numpy").attr("cos");
    return new Cosine{np_cos, cos_loop(np_cos)};
  }();
  return *c;
}

}  // namespace

pysupport::DoubleArray cosines(const pysupport::DoubleArray& c2) {
  const Cosine& c = cosine();
  const auto n = static_cast<std::size_t>(c2.size());
  if (c.loop.function) {
    pysupport::DoubleArray out = pysupport::new_vector(n);
    if (n == 0) return out;
    char* args[2] = {const_cast<char*>(reinterpret_cast<const char*>(c2.data())),
                     reinterpret_cast<char*>(out.mutable_data())};
    const npy_intp dims[1] = {static_cast<npy_intp>(n)};
    const npy_intp steps[2] = {sizeof(double), sizeof(double)};
    c.loop.function(args, dims, steps, c.loop.data);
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
