/*
 * Builds the Python face of the analysis: one registration call fills the module with the data
 * error, the constants and the functions for loading, statistics and fitting. Most functions are
 * bound directly, so pybind11 converts arguments and results and the work happens elsewhere. The
 * names in py::arg are the keywords Python callers use, and defaults are turned into Python
 * objects once, during registration.
 */
#include "merivel/analysis/analysis.hpp"

#include "core/geometry.hpp"
#include "core/stats.hpp"
#include "merivel/analysis/data.hpp"
#include "merivel/analysis/fit.hpp"
#include "merivel/analysis/stats.hpp"
#include "merivel/rigorous/fit.hpp"
#include "merivel/rigorous/rigorous.hpp"
#include "pysupport/errors.hpp"

namespace merivel {

void register_analysis(py::module_& m) {
  analysis_module() = m;

  // load_data reports its failures through data_error, so the exception is defined before Python
  // can call any function here.
  pysupport::data_error.define(m);
  m.def("load_data", &load_data, py::arg("ctx"), py::arg("file_path"),
        "Read and check the pointing data file; returns the data table in radians and stores data_lines and any "
        "auxiliary columns on ctx.");
  m.def("coordinates", &coordinates, py::arg("data"),
        "The four columns of the data table as float arrays: commanded 1, commanded 2, observed 1, observed 2.");

  m.attr("AS_PER_RAD") = core::RAD2AS;
  m.attr("AXES_TEST_LEVEL") = kAxesTestLevel;
  m.attr("OUTLIER_THRESHOLD") = kOutlierThreshold;
  {
    // The description is the whole docstring, as for a function written in Python.
    py::options plain_doc;
    // The option lasts until plain_doc leaves the block; functions bound after it get their
    // generated signature lines again.
    plain_doc.disable_function_signatures();
    // merivel.rigorous.angdiff under the name the analysis gives it.
    m.def("angular_difference", &angdiff_broadcast, py::arg("a"), py::arg("b"),
          "The smallest difference between two angles, in radians.");
  }
  // Unqualified names such as this one mean the merivel functions, which take Python-side
  // arguments, not the pointer versions in core.
  m.def("population_sd", &population_sd, py::arg("residuals"), py::arg("k"),
        "sqrt(sum of squares / (entries / 2 - k)): the population SD with k fitted terms off the degrees of freedom.");
  m.def("axes_test", &axes_test, py::arg("residuals"), py::arg("n"),
        "p-value of the Brown-Forsythe test that the first n and the remaining residuals have the same spread; 1.0 "
        "when both halves are constant.");
  // The default is fixed here: assigning a new OUTLIER_THRESHOLD to the module later does not
  // change what a call without a threshold uses.
  m.def("flag_outliers", &flag_outliers, py::arg("residuals"), py::arg("n"), py::arg("threshold") = kOutlierThreshold,
        "(star, axis, z) for every residual whose modified z-score exceeds threshold, by star and then axis.");
  m.def("uncertainties_and_correlations", &uncertainties_and_correlations, py::arg("ctx"), py::arg("model"),
        py::arg("selected_terms"),
        "(term information, correlation matrix, strongly correlated pairs) of a fitted model.");

  m.attr("BR_ALPHA_1") = 1e-06;
  // BR_ALPHA_2 and BR_LAMBDA_2 both take kHyperRate, so changing that constant moves the two
  // together.
  m.attr("BR_ALPHA_2") = kHyperRate;
  m.attr("BR_LAMBDA_1") = 1e-06;
  m.attr("BR_LAMBDA_2") = kHyperRate;
  m.def("br_kwargs", &br_kwargs, "The estimator keywords that both fits share: a new dictionary on every call.");
  // Bound straight from core, since it needs only a number and returns text.
  m.def("fmt_p", &core::fmt_p, py::arg("p"), "A p-value as text: \"p < 0.001\" or \"p = 0.123\".");
  m.def("compute_residuals", &compute_residuals, py::arg("ctx"), py::arg("coef"), py::arg("selected_terms"),
        py::arg("coord1_real"), py::arg("coord2_real"), py::arg("coord1_actual"), py::arg("coord2_actual"),
        py::arg("rigorous") = true,
        "Residual vector in arcseconds, predicted minus observed: coordinate 1 on the sky for every star, then "
        "coordinate 2.");
  m.def("calculate_rms", &calculate_rms, py::arg("ctx"), py::arg("data"), py::arg("selected_terms"), py::arg("coef"),
        py::arg("rigorous") = true, "(RMS of coordinate 1 on the sky, RMS of coordinate 2), arcseconds.");
  // The default for say is the print function found at registration; replacing builtins.print
  // afterwards does not redirect it, so a caller who wants the messages elsewhere passes say.
  m.def("fit_pointing_model", &fit_pointing_model, py::arg("ctx"), py::arg("data"),
        py::arg("selected_terms") = py::none(), py::arg("say") = py::module_::import("builtins").attr("print"),
        py::arg("verbose") = true,
        "Fit the selected terms in the first-order and the rigorous form; returns (rigorous model, first-order "
        "model, terms, history).");
}

}  // namespace merivel
