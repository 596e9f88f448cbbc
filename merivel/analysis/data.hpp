#pragma once
// The pointing data file: load_data and coordinates of merivel.analysis;
// DataError is raised here.
#include "pysupport/pybind11.hpp"

namespace merivel {

py::object load_data(py::object ctx, py::object file_path);
py::tuple coordinates(py::object data);

}  // namespace merivel
