#pragma once
#include "pysupport/pybind11.hpp"

namespace tessary {

// The 23 built-in terms of the HA/Dec mode at the positions of the five
// arguments (ha, dec, phi, aux1, aux2), for the site latitude phi: a new
// dictionary, or nullptr with the interpreter's error set.
PyObject* hadec_terms(PyObject* const* args) noexcept;

}  // namespace tessary
