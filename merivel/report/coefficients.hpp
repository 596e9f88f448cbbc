#pragma once
#include "pysupport/pybind11.hpp"

namespace merivel {
// write_coefficients of merivel.report: writes the coefficient file and
// returns its path.
py::object write_coefficients(py::object ctx, py::object output_dir, py::object selected_terms, py::object model,
                              py::object report_name);
}  // namespace merivel
