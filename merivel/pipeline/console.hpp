#pragma once
#include "pysupport/pybind11.hpp"

namespace merivel {
// The class Console of merivel.pipeline.
void register_console(py::module_& m);
}  // namespace merivel
