#pragma once
#include "pysupport/pybind11.hpp"

namespace merivel {
// output_dir joined with "pointing_analysis_<mode>.png": the file that
// plot_figure writes. The run forms the path it hands to write_report with
// this same function, so the two cannot drift apart.
py::object figure_path(py::handle output_dir, py::handle mode);

// PLOT_FIGSIZE, PLOT_DPI, PLOT_STYLE and plot_figure of merivel.report.
void register_report_figure(py::module_& m);
}  // namespace merivel
