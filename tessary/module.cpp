// The built-in term module. It uses multi-phase initialisation: the import
// system sets __file__ (to the shared library) between creating the module
// and executing it, so the exec slot below runs last and can make __file__
// name "tessary.py" beside the library, the file that term messages cite.
#include "pysupport/pybind11.hpp"

#include "tessary/terms.hpp"

namespace {

const char* const kDoc =
    "Built-in pointing terms of Merivel. DO NOT EDIT THIS MODULE.\n"
    "\n"
    "It is replaced whenever Merivel is upgraded. Add your own terms in\n"
    "additional_terms.py in the application folder instead: define\n"
    "azel_terms(az, el, aux1, aux2) and/or hadec_terms(ha, dec, phi, aux1, aux2)\n"
    "returning a dictionary {\"NAME\": (correction_1, correction_2, kind)}.\n"
    "\n"
    "Conventions:\n"
    "- all angles are in radians; azimuth is counted from north through east,\n"
    "  z = pi/2 - el is the zenith distance, hour angle is positive to the west;\n"
    "- a correction is the angle for a coefficient of 1, and\n"
    "  star position = encoder position + coefficient * correction;\n"
    "- correction_1 (azimuth or hour angle) is not multiplied by cos(el) or\n"
    "  cos(dec): Merivel projects it onto the sky itself;\n"
    "- a correction is a number (such as 0, 1 or -1) or one value per position,\n"
    "  computed element by element from the arguments;\n"
    "- kind \"rotation\": a mount-geometry term applied as an exact rotation\n"
    "  (built-in terms only); \"encoder\": evaluated at the encoder reading;\n"
    "  \"flexure\": evaluated where the telescope actually points;\n"
    "- the order of the entries is the order in which Merivel lists the terms.\n"
    "\n"
    "TERMS.md, beside this module, describes every term.";

int tessary_exec(PyObject* raw) {
  try {
    auto m = py::reinterpret_borrow<py::module_>(raw);
    m.doc() = kDoc;
    py::module_ np = py::module_::import("numpy");
    for (const char* name : {"sin", "cos", "tan", "pi"}) m.attr(name) = np.attr(name);
    tessary::register_terms(m);
    py::module_ os_path = py::module_::import("os.path");
    py::object so_path = py::getattr(m, "__file__", py::none());
    if (!so_path.is_none()) {
      m.attr("__file__") = os_path.attr("join")(os_path.attr("dirname")(so_path), "tessary.py");
    }
    return 0;
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_ImportError, e.what());
  }
  return -1;
}

PyModuleDef_Slot tessary_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(tessary_exec)},
    {0, nullptr},
};

PyModuleDef tessary_def = {
    PyModuleDef_HEAD_INIT, "tessary", nullptr, 0, nullptr, tessary_slots, nullptr, nullptr, nullptr,
};

}  // namespace

extern "C" PYBIND11_EXPORT PyObject* PyInit_tessary() { return PyModuleDef_Init(&tessary_def); }
