#pragma once
#include "pysupport/pybind11.hpp"

namespace merivel {
// Fills the submodule merivel.settings.
void register_settings(py::module_& m);
}  // namespace merivel
