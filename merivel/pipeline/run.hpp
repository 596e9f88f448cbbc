#pragma once
#include "pysupport/pybind11.hpp"

namespace merivel {
// run of merivel.pipeline: the run result, a dict of paths and key numbers.
py::dict run(py::object ctx, py::object console, py::object verbose);
}  // namespace merivel
