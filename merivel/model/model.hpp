#pragma once
#include "pysupport/pybind11.hpp"

namespace merivel {
// Fills the submodule merivel.model.
void register_model(py::module_& m);
}  // namespace merivel
