#pragma once
// Reading a fitted model and checking the terms' conventions:
// merivel.rigorous.diagnostics and verify_conventions.
#include "pysupport/pybind11.hpp"

namespace merivel {

void register_checks(py::module_& m);

}  // namespace merivel
