/*
 * Exposes a secant and two term-dictionary functions to Python as METH_FASTCALL builtins. Each
 * entry wrapper checks the argument count before it reads the argument array, and returns null
 * with a TypeError set when the count is wrong. The secant is computed here from an operand view
 * and a buffer of cosines, while the term functions get the raw array and do their own work.
 * Registration initialises the math routines first, then adds the method table to the module.
 */
#include "tessary/terms.hpp"

#include "pysupport/npmath.hpp"
#include "tessary/azel.hpp"
#include "tessary/hadec.hpp"
#include "tessary/operands.hpp"
#include "tessary/python_result.hpp"

#include <vector>

namespace tessary {

namespace npmath = pysupport::npmath;

namespace {

py::object sec(py::handle x) {
  const Operand op = to_operand(x, "x");
  // One cosine per operand element, computed in a single batch; i[0] below is the position in the
  // layout's only operand, so it indexes this buffer too.
  std::vector<double> cos_x(op.size);
  npmath::cos(op.data, cos_x.data(), op.size);
  Outputs out(op.size, 1);
  return out.make(Layout{&op}, [&](Layout::Index i) { return 1.0 / cos_x[i[0]]; });
}

// The term functions are bound as plain positional-only builtins rather
// than through pybind11's general dispatcher, whose argument handling costs
// more than a whole call at a few hundred positions.
template <std::size_t N>
bool takes(const char* name, Py_ssize_t nargs) {
  if (nargs == static_cast<Py_ssize_t>(N)) return true;
  PyErr_Format(PyExc_TypeError, "%s() takes exactly %d positional arguments (%zd given)", name, static_cast<int>(N),
               nargs);
  return false;
}

// No C++ exception may unwind into the interpreter, so everything thrown becomes a Python error
// here. release() hands the new reference to the caller.
PyObject* sec_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!takes<1>("sec", nargs)) return nullptr;
  try {
    return sec(args[0]).release().ptr();
  } catch (...) {
    return python_error();
  }
}

PyObject* azel_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return takes<4>("azel_terms", nargs) ? azel_terms(args) : nullptr;
}

PyObject* hadec_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return takes<5>("hadec_terms", nargs) ? hadec_terms(args) : nullptr;
}

// METH_FASTCALL functions take three arguments, PyCFunction two. The flag in the table tells the
// interpreter which signature to call; the step through void (*)() keeps the cast explicit.
template <typename F>
PyCFunction as_method(F* f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// The builtins keep pointers into this table, so it needs static storage; the null entry ends it.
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
