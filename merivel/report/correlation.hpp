#pragma once
// The report's correlation matrix section: correlation_html.

#include "pysupport/pybind11.hpp"

#include <string>

namespace merivel {

std::string correlation_html(py::object ctx, py::object terms, py::object corr);

}  // namespace merivel
