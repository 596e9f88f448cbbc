#pragma once
#include "pysupport/pybind11.hpp"

namespace merivel {
// plot_figure of merivel.report: draws the figure and writes it to
// figure_path(output_dir, ctx.mode). Its settings are the module's
// PLOT_FIGSIZE, PLOT_DPI and PLOT_STYLE, read at each call.
py::none plot_figure(py::object ctx, py::object data, py::object selected_terms, py::object output_dir,
                     py::object uncertainties, py::object corr, py::object model, py::object history,
                     py::object rms_first_order, py::object flagged);

// output_dir joined with "pointing_analysis_<mode>.png": the file that
// plot_figure writes. The run forms the path it hands to write_report with
// this same function, so the two cannot drift apart.
py::object figure_path(py::handle output_dir, py::handle mode);
}  // namespace merivel
