#pragma once
#include "pysupport/pybind11.hpp"

namespace merivel {
// Fills the submodule merivel.report.
void register_report(py::module_& m);

// merivel.report, set when it registers: its constants are read from it at
// each call, as Python code naming module globals would.
py::object& report_module();
}  // namespace merivel
