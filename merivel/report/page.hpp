#pragma once
#include "pysupport/pybind11.hpp"

namespace merivel {
// CSS: the page's style block.
extern const char* const kCss;

// footer and write_report of merivel.report.
py::str footer(py::object ctx);
py::object write_report(py::object ctx, py::object output_dir, py::object report_name, py::object figure_png,
                        py::object results_html, py::object corr_html, py::object comp_html);
}  // namespace merivel
