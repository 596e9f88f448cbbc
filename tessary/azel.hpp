#pragma once
#include "pysupport/pybind11.hpp"

namespace tessary {

// The 40 built-in terms of the Az/El mode at the positions of the four
// arguments (az, el, aux1, aux2): a new dictionary, or nullptr with the
// interpreter's error set.
PyObject* azel_terms(PyObject* const* args) noexcept;

}  // namespace tessary
