/*
 * Fills the Python submodule with its limits, plot settings, style block and functions, and keeps
 * a handle to the module for the C++ side. The report functions read the limits and the style
 * block back through report_module() when they run, so a value assigned from Python takes effect
 * at the next call. The results section and the page writer look up prior_assessment and footer in
 * the same way, so a replacement set on the module is used as well. Registration has to come
 * before any of these calls.
 */
#include "merivel/report/report.hpp"

#include "merivel/report/coefficients.hpp"
#include "merivel/report/comparison.hpp"
#include "merivel/report/correlation.hpp"
#include "merivel/report/figure.hpp"
#include "merivel/report/page.hpp"
#include "merivel/report/prior.hpp"
#include "merivel/report/results.hpp"
#include "pysupport/lifetime.hpp"

namespace merivel {

py::object& report_module() {
  // The reference is bound at the first call, and later calls return the same object. It holds no
  // Python object until register_report assigns the module.
  static py::object& m = pysupport::kept(py::object());
  return m;
}

void register_report(py::module_& m) {
  report_module() = m;

  // The three shrinkage limits have to rise in this order, since each band of prior_assessment
  // runs from one limit up to the next.
  m.attr("SHRINKAGE_WARNING") = 0.5;
  m.attr("SHRINKAGE_SUBSTANTIAL") = 0.9;
  m.attr("SHRINKAGE_NEGLIGIBLE") = 0.99;
  m.attr("DIRECTION_SHARE") = 0.9;
  m.def("prior_assessment", &prior_assessment, py::arg("model"), py::arg("terms"), py::arg("strong_corrs"),
        "(diagnostics map, [(level, text)], term -> band): how far the prior rather than the data decides each "
        "term and each combination of terms of the fitted model.");
  m.def("_names", &names_phrase, py::arg("items"), "The items as \"A\", \"A and B\" or \"A, B and C\".");

  // Upper limits of the population SD in arcsec, tested in rising order and exclusive: 0.99 is
  // excellent, 1.0 is good, and 10.0 already gets the warning.
  m.attr("FIT_EXCELLENT") = 1.0;
  m.attr("FIT_GOOD") = 5.0;
  m.attr("FIT_MODERATE") = 10.0;
  m.def("pointing_results_html", &pointing_results_html, py::arg("ctx"), py::arg("selected_terms"), py::arg("model"),
        py::arg("std_errors"), py::arg("residuals"), py::arg("overall_rms_x"), py::arg("overall_rms_y"),
        py::arg("strong_corrs"), py::arg("outliers") = py::tuple(),
        "The pointing results section of the report: fitted terms, fit quality, correlated terms, unusual stars, "
        "Bayesian diagnostics and the prior's effect on each term.");
  m.def("correlation_html", &correlation_html, py::arg("ctx"), py::arg("terms"), py::arg("corr"),
        "The correlation matrix section of the report: one shaded cell per pair of terms.");
  m.def("comparison_html", &comparison_html, py::arg("ctx"), py::arg("c"),
        "The comparison section of the report: both fits' coefficients, fit figures and the rigorous iterations.");
  m.def("write_coefficients", &write_coefficients, py::arg("ctx"), py::arg("output_dir"), py::arg("selected_terms"),
        py::arg("model"), py::arg("report_name"),
        "Write the rigorous coefficients in arcseconds to coefficients_<report_name>.txt in output_dir; returns "
        "the file's path.");

  m.attr("PLOT_FIGSIZE") = py::make_tuple(18, 18);
  m.attr("PLOT_DPI") = 300;
  m.attr("PLOT_STYLE") = "default";
  {
    // The description is the whole docstring, as for a function written in Python.
    py::options plain_doc;
    // The options object restores the previous settings when it is destroyed, so the enclosing
    // block confines this to plot_figure and the other functions keep their signature lines.
    plain_doc.disable_function_signatures();
    m.def("plot_figure", &plot_figure, py::arg("ctx"), py::arg("data"), py::arg("selected_terms"),
          py::arg("output_dir"), py::arg("uncertainties"), py::arg("corr"), py::arg("model"),
          py::arg("history") = py::none(), py::arg("rms_first_order") = py::none(), py::arg("flagged") = py::none(),
          "The twelve-panel diagnostic figure. Residuals are those of the rigorous model.");
  }

  m.attr("CSS") = kCss;
  m.def("footer", &footer, py::arg("ctx"),
        "The footer line of the report page: product, version and the local time of writing, HTML-escaped.");
  m.def("write_report", &write_report, py::arg("ctx"), py::arg("output_dir"), py::arg("report_name"),
        py::arg("figure_png"), py::arg("results_html"), py::arg("corr_html"), py::arg("comp_html"),
        "Write the self-contained report page results_<report_name>.html with the figure embedded, delete the "
        "figure file and return the page's path.");
}

}  // namespace merivel
