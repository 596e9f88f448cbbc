#pragma once
#include "pysupport/pybind11.hpp"

namespace merivel {
// Fills the submodule merivel.pipeline.
void register_pipeline(py::module_& m);
}  // namespace merivel
