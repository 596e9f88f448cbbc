#pragma once
#include "pysupport/pybind11.hpp"

namespace merivel {
// plot_figure of merivel.report: draws the figure, writes it to a new file
// "pointing_analysis_<mode>.<random>.png" in output_dir and returns that
// file's path, which the caller hands to write_report. Its settings are the
// module's PLOT_FIGSIZE, PLOT_DPI and PLOT_STYLE, read at each call.
py::object plot_figure(py::object ctx, py::object data, py::object selected_terms, py::object output_dir,
                       py::object uncertainties, py::object corr, py::object model, py::object history,
                       py::object rms_first_order, py::object flagged);
}  // namespace merivel
