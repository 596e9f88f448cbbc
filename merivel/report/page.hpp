#pragma once
#include "pysupport/pybind11.hpp"

namespace merivel {
// CSS, footer and write_report of merivel.report.
void register_report_page(py::module_& m);
}  // namespace merivel
