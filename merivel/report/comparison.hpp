#pragma once
// The report's comparison of the first-order and the rigorous fit:
// comparison_html, from the run's comparison record.

#include "pysupport/pybind11.hpp"

#include <string>

namespace merivel {

std::string comparison_html(py::object ctx, py::object c);

}  // namespace merivel
