#pragma once
#include "pysupport/pybind11.hpp"

namespace merivel {
// PLOT_FIGSIZE, PLOT_DPI, PLOT_STYLE and plot_figure of merivel.report.
void register_report_figure(py::module_& m);
}  // namespace merivel
