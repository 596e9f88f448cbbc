#pragma once
// The run record Context of merivel.settings: its constructor, the lazily
// built term library, term sets and the axis labels.
#include "pysupport/pybind11.hpp"

namespace merivel {

void context_init(py::object self, py::object root, py::object mode, py::object latitude, py::object terms,
                  py::object data_file, py::object output, py::object aux1, py::object aux2, py::object axis_weighting,
                  py::object correlation_threshold, py::object flexure_max_passes, py::object settings_path);
py::object context_library(py::object self);
py::object context_termset(py::object self, py::object selected);
py::object context_labels(py::object self);

}  // namespace merivel
