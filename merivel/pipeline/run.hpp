#pragma once
#include "pysupport/pybind11.hpp"

namespace merivel {
// run of merivel.pipeline.
void register_run(py::module_& m);
}  // namespace merivel
