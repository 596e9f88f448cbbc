#pragma once
#include "pysupport/pybind11.hpp"

namespace merivel {
// Fills the submodule merivel.rigorous.
void register_rigorous(py::module_& m);
}  // namespace merivel
