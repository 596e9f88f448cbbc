#pragma once
// Failures of a term function as the interpreter takes them from a builtin.
#include "pysupport/pybind11.hpp"

namespace tessary {

// Called in a catch (...) block: sets the interpreter's error from the
// exception being handled and returns nullptr, the builtin's result. The
// term functions convert their failures so, inside themselves: their copies
// for wider vectors (core/vector_clones.hpp) are called through a
// dispatcher that no exception may pass.
PyObject* python_error() noexcept;

}  // namespace tessary
