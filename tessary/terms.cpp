#include "tessary/terms.hpp"

#include "tessary/azel.hpp"
#include "tessary/hadec.hpp"
#include "tessary/npmath.hpp"
#include "tessary/operands.hpp"

#include <new>
#include <vector>

namespace tessary {

namespace {

py::object sec(py::handle x) {
  const Operand op = to_operand(x, "x");
  std::vector<double> cos_x(op.size);
  npmath::cos(op.data, cos_x.data(), op.size);
  Outputs out(op.size, 1);
  return out.make(Layout{&op}, [&](Layout::Index i) { return 1.0 / cos_x[i[0]]; });
}

// The term functions are bound as plain positional-only builtins rather
// than through pybind11's general dispatcher, whose argument handling costs
// more than a whole call at a few hundred positions.
template <std::size_t N, typename F>
PyObject* call(const char* name, F f, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != static_cast<Py_ssize_t>(N)) {
    PyErr_Format(PyExc_TypeError, "%s() takes exactly %d positional arguments (%zd given)", name, static_cast<int>(N),
                 nargs);
    return nullptr;
  }
  try {
    return f(args).release().ptr();
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (py::builtin_exception& e) {
    e.set_error();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  }
  return nullptr;
}

PyObject* sec_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return call<1>(
      "sec", [](PyObject* const* a) { return sec(a[0]); }, args, nargs);
}

PyObject* azel_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return call<4>(
      "azel_terms", [](PyObject* const* a) { return azel_terms(a[0], a[1], a[2], a[3]); }, args, nargs);
}

PyObject* hadec_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return call<5>(
      "hadec_terms", [](PyObject* const* a) { return hadec_terms(a[0], a[1], a[2], a[3], a[4]); }, args, nargs);
}

template <typename F>
PyCFunction as_method(F* f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

PyMethodDef methods[] = {
    {"sec", as_method(&sec_entry), METH_FASTCALL,
     "sec($module, x, /)\n--\n\n"
     "The secant 1.0 / cos(x), element by element: a number gives a number,\n"
     "an array an array of the same shape."},
    {"azel_terms", as_method(&azel_entry), METH_FASTCALL,
     "azel_terms($module, az, el, aux1, aux2, /)\n--\n\n"
     "The built-in Az/El terms at the given positions (radians): a new\n"
     "dictionary {name: (correction_1, correction_2, kind)} of 40 entries."},
    {"hadec_terms", as_method(&hadec_entry), METH_FASTCALL,
     "hadec_terms($module, ha, dec, phi, aux1, aux2, /)\n--\n\n"
     "The built-in HA/Dec terms at the given positions (radians) for the site\n"
     "latitude phi (radians): a new dictionary\n"
     "{name: (correction_1, correction_2, kind)} of 23 entries."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

void register_terms(py::module_& m) {
  npmath::init();
  if (PyModule_AddFunctions(m.ptr(), methods) != 0) throw py::error_already_set();
}

}  // namespace tessary
