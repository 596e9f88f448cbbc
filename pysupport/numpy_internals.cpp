/*
 * Reads numpy's ufunc, array and dtype structs directly, to find and run float64 loops, to inspect
 * arrays and to wrap existing memory as an array. A loop is found first and then passed to a run
 * function, which calls it without testing it, so the caller must have seen that it is not empty.
 * Pointers read from an array are borrowed: they hold only while it lives and is not resized.
 */
#include "pysupport/numpy_internals.hpp"

#include "pysupport/lifetime.hpp"

// Only the declarations: numpy's C-API tables are never used here.
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#define NO_IMPORT_UFUNC
#define PY_UFUNC_UNIQUE_SYMBOL merivel_ufunc_api_unused
#include <numpy/ndarraytypes.h>
#include <numpy/ufuncobject.h>

#include <cstring>

namespace pysupport {

UfuncLoop find_float64_loop(py::handle ufunc, int nin) {
  if (!ufunc || std::strcmp(Py_TYPE(ufunc.ptr())->tp_name, "numpy.ufunc") != 0) return {};
  const auto* u = reinterpret_cast<const PyUFuncObject*>(ufunc.ptr());
  if (u->nin != nin || u->nout != 1 || u->functions == nullptr || u->types == nullptr) return {};
  const int nargs = nin + 1;
  // The types table is flat, nargs codes to a loop, inputs before the output. With nin = 2, nargs
  // is 3 and loop k = 1 has its codes at 3, 4 and 5.
  for (int k = 0; k < u->ntypes; ++k) {
    bool all_double = true;
    for (int a = 0; a < nargs; ++a) all_double = all_double && u->types[k * nargs + a] == NPY_DOUBLE;
    if (all_double && u->functions[k] != nullptr) {
      return {reinterpret_cast<void*>(u->functions[k]), u->data ? u->data[k] : nullptr};
    }
  }
  return {};
}

void run_unary(const UfuncLoop& loop, const double* x, double* out, std::size_t n) {
  if (n == 0) return;
  char* args[2] = {const_cast<char*>(reinterpret_cast<const char*>(x)), reinterpret_cast<char*>(out)};
  const npy_intp dims[1] = {static_cast<npy_intp>(n)};
  const npy_intp steps[2] = {sizeof(double), sizeof(double)};
  reinterpret_cast<PyUFuncGenericFunction>(loop.function)(args, dims, steps, loop.data);
}

void run_with_scalar(const UfuncLoop& loop, const double* x, double y, double* out, std::size_t n) {
  if (n == 0) return;
  // The loop takes addresses, not values; y is this function's own copy and so lives until the
  // loop returns.
  char* args[3] = {const_cast<char*>(reinterpret_cast<const char*>(x)), reinterpret_cast<char*>(&y),
                   reinterpret_cast<char*>(out)};
  const npy_intp dims[1] = {static_cast<npy_intp>(n)};
  const npy_intp steps[3] = {sizeof(double), 0, sizeof(double)};
  reinterpret_cast<PyUFuncGenericFunction>(loop.function)(args, dims, steps, loop.data);
}

bool is_ndarray(PyObject* obj) { return py::detail::npy_api::get().PyArray_Check_(obj); }

bool readable_in_place(PyObject* obj) {
  if (!is_ndarray(obj)) return false;
  const auto* a = py::detail::array_proxy(obj);
  const auto* d = py::detail::array_descriptor_proxy(a->descr);
  constexpr int wanted = NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED;
  return d->type_num == NPY_DOUBLE && d->byteorder != '>' && (a->flags & wanted) == wanted;
}

ArrayParts array_parts(PyObject* array) {
  const auto* a = py::detail::array_proxy(array);
  return {a->nd, a->dimensions, a->data};
}

py::object float64_view(std::size_t ndim, const py::ssize_t* dims, double* data, py::handle base) {
  auto& api = py::detail::npy_api::get();
  static const py::object& descr = kept(py::reinterpret_steal<py::object>(api.PyArray_DescrFromType_(NPY_DOUBLE)));
  PyObject* type = descr.inc_ref().ptr();  // stolen by the constructor
  const int flags = NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED | NPY_ARRAY_WRITEABLE;
  PyObject* raw = api.PyArray_NewFromDescr_(api.PyArray_Type_, type, static_cast<int>(ndim),
                                            const_cast<Py_intptr_t*>(dims), nullptr, data, flags, nullptr);
  if (raw == nullptr) throw py::error_already_set();
  py::object view = py::reinterpret_steal<py::object>(raw);
  // The call steals the new reference to base even when it fails, so none is released here; view
  // already owns the array and frees it on the throw.
  if (api.PyArray_SetBaseObject_(raw, base.inc_ref().ptr()) != 0) throw py::error_already_set();
  return view;
}

// A zero-dimensional array has no dimensions[0] to read, so size and stride keep their zeros
// unless ndim is 1. The descr and base pointers are stored without references, as identities to
// compare.
ArrayState array_state(PyObject* array) {
  const auto* a = py::detail::array_proxy(array);
  ArrayState s;
  s.data = a->data;
  s.ndim = a->nd;
  if (a->nd == 1) {
    s.size = a->dimensions[0];
    s.stride = a->strides[0];
  }
  s.descr = a->descr;
  s.flags = a->flags;
  s.base = a->base;
  return s;
}

}  // namespace pysupport
