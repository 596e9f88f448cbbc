// One fitting run: read the data, fit both models, print the summary, write
// the outputs. Nothing is caught here: every failure ends the run where it
// occurs and reaches the caller, with the lines printed so far left standing.
//
// The functions of the other submodules are looked up at every call, as
// Python code naming them through their modules would.

#include "merivel/pipeline/run.hpp"

#include "core/geometry.hpp"
#include "merivel/analysis/fit.hpp"
#include "merivel/pipeline/summary.hpp"
#include "merivel/report/report.hpp"
#include "merivel/report/sections.hpp"
#include "pysupport/arrays.hpp"
#include "pysupport/output_file.hpp"
#include "pysupport/pyclass.hpp"

#include <cmath>
#include <string>
#include <utility>

namespace merivel {
namespace {

// Everything the output stage hands to the report functions.
struct RunValues {
  py::object ctx, data, say;
  py::object report_name;
  py::object model, model_lin, terms, history;
  py::object residuals, residuals_lin;
  py::object term_info, info_lin, corr, strong;
  py::list std_errors;
  py::object flagged;
  py::list outliers;
  FitSummary summary;               // the rigorous fit's figures and what the console shows of them
  double lin_x = 0.0, lin_y = 0.0;  // the first-order fit's RMS
};

// The data file's name without folder and extension, by the platform's
// rules: the last dot begins the extension, leading dots do not.
py::object report_name_of(py::handle data_file) {
  py::module_ path = py::module_::import("os.path");
  py::tuple parts = path.attr("splitext")(path.attr("basename")(data_file));
  return parts[0];
}

py::list uncertainties(py::handle terms, py::handle info) {
  py::list out;
  for (py::handle t : py::iter(terms)) out.append(info[t]["uncertainty"]);
  return out;
}

py::dict comparison_record(const RunValues& v) {
  py::dict c;
  c["terms"] = v.terms;
  c["coef_lin"] = v.model_lin.attr("coef_");
  c["coef_rig"] = v.model.attr("coef_");
  c["sig_lin"] = uncertainties(v.terms, v.info_lin);
  c["sig_rig"] = uncertainties(v.terms, v.term_info);
  c["rms_lin"] = py::make_tuple(v.lin_x, v.lin_y);
  c["rms_rig"] = py::make_tuple(v.summary.rms_x, v.summary.rms_y);
  c["res_lin"] = v.residuals_lin;
  c["res_rig"] = v.residuals;
  c["alpha_lin"] = v.model_lin.attr("alpha_");
  c["alpha_rig"] = v.model.attr("alpha_");
  c["lambda_lin"] = v.model_lin.attr("lambda_");
  c["lambda_rig"] = v.model.attr("lambda_");
  c["history"] = v.history;
  return c;
}

py::dict run_result(const RunValues& v, py::object report_path, py::object coeff_path) {
  py::dict coef;
  const pysupport::DoubleArray c = pysupport::as_doubles_1d(v.model.attr("coef_"));
  py::ssize_t i = 0;
  for (py::handle t : py::iter(v.terms)) {
    if (i >= c.size()) break;
    coef[t] = c.data()[i++] * core::RAD2AS;
  }
  py::dict result;
  result["report"] = report_path;
  result["coefficients"] = coeff_path;
  result["rms"] = py::make_tuple(v.summary.rms_x, v.summary.rms_y);
  result["total_rms"] = v.summary.total;
  result["outliers"] = v.outliers;
  result["axis_p"] = v.model.attr("axis_p_");
  result["converged"] = pysupport::attribute_or(v.model, "converged_", Py_True);
  result["population_sd"] = v.summary.popn;
  result["coef"] = coef;
  return result;
}

// What follows the summary, in this order: the figure, the pointing-results
// section, the coefficient file, the correlation and comparison sections,
// the page. A failure leaves the coefficient file written before it in
// place, and the two closing lines are printed only once the page exists.
// The figure file is the run's own and goes with every failure but the
// page's own write, which write_report answers for.
py::dict output_stage(const RunValues& v) {
  const py::object& rep = report_module();
  const py::dict comparison = comparison_record(v);
  py::object output = v.ctx.attr("output");

  py::object figure_png = rep.attr("plot_figure")(
      v.ctx, v.data, v.terms, output, v.std_errors, v.corr, py::arg("model") = v.model, py::arg("history") = v.history,
      py::arg("rms_first_order") = v.summary.total_lin, py::arg("flagged") = v.flagged);
  pysupport::RemovedUnlessKept figure(figure_png);
  py::object results_html = rep.attr("pointing_results_html")(v.ctx, v.terms, v.model, v.std_errors, v.residuals,
                                                              v.summary.rms_x, v.summary.rms_y, v.strong, v.outliers);
  py::object coeff_path = rep.attr("write_coefficients")(v.ctx, output, v.terms, v.model, v.report_name);
  py::object corr_html = rep.attr("correlation_html")(v.ctx, v.terms, v.corr);
  py::object comp_html = rep.attr("comparison_html")(v.ctx, comparison);
  py::object write_report = rep.attr("write_report");
  figure.keep();
  py::object report_path = write_report(v.ctx, output, v.report_name, figure_png, results_html, corr_html, comp_html);

  say_output_paths(v.say, report_path, coeff_path);
  return run_result(v, report_path, coeff_path);
}

}  // namespace

py::dict run(py::object ctx, py::object console, py::object verbose) {
  const py::object& an = analysis_module();
  py::object con = console.is_none() ? py::module_::import("merivel.pipeline").attr("Console")() : console;
  RunValues v;
  v.ctx = ctx;
  v.say = con.attr("say");

  // The folder comes first: a run that fails on its data still has it.
  py::dict exist_ok;
  exist_ok["exist_ok"] = true;
  py::module_::import("os").attr("makedirs")(ctx.attr("output"), **exist_ok);
  v.data = an.attr("load_data")(ctx, ctx.attr("data_file"));

  FitSummary& s = v.summary;
  AxisLabels labels = axis_labels(ctx);
  s.x_label = std::move(labels.x);
  s.y_label = std::move(labels.y);
  v.report_name = report_name_of(ctx.attr("data_file"));
  say_header(v.say, ctx, static_cast<py::ssize_t>(py::len(v.data)));

  py::tuple fit = an.attr("fit_pointing_model")(ctx, v.data, py::arg("say") = v.say, py::arg("verbose") = verbose);
  v.model = fit[0];
  v.model_lin = fit[1];
  v.terms = fit[2];
  v.history = fit[3];

  py::tuple c = an.attr("coordinates")(v.data);
  py::object compute_residuals = an.attr("compute_residuals");
  v.residuals =
      compute_residuals(ctx, v.model.attr("coef_"), v.terms, c[0], c[1], c[2], c[3], py::arg("rigorous") = true);
  v.residuals_lin =
      compute_residuals(ctx, v.model_lin.attr("coef_"), v.terms, c[0], c[1], c[2], c[3], py::arg("rigorous") = false);

  py::object uncertainties_and_correlations = an.attr("uncertainties_and_correlations");
  py::tuple info = uncertainties_and_correlations(ctx, v.model, v.terms);
  v.term_info = info[0];
  v.corr = info[1];
  v.strong = info[2];
  v.info_lin = py::tuple(uncertainties_and_correlations(ctx, v.model_lin, v.terms))[0];

  py::object calculate_rms = an.attr("calculate_rms");
  py::tuple rms = calculate_rms(ctx, v.data, v.terms, v.model.attr("coef_"), py::arg("rigorous") = true);
  py::tuple rms_lin = calculate_rms(ctx, v.data, v.terms, v.model_lin.attr("coef_"), py::arg("rigorous") = false);
  s.rms_x = pysupport::float_of(rms[0]);
  s.rms_y = pysupport::float_of(rms[1]);
  v.lin_x = pysupport::float_of(rms_lin[0]);
  v.lin_y = pysupport::float_of(rms_lin[1]);

  py::object population_sd = an.attr("population_sd");
  const py::ssize_t k = static_cast<py::ssize_t>(py::len(v.terms));
  s.total = std::hypot(s.rms_x, s.rms_y);
  s.popn = pysupport::float_of(population_sd(v.residuals, k));
  s.axis_weighted = pysupport::truthy(v.model.attr("axis_weighted_"));
  s.axis_noise = v.model.attr("axis_noise_");
  s.alpha = pysupport::float_of(v.model.attr("alpha_"));
  s.lam = pysupport::float_of(v.model.attr("lambda_"));
  s.axis_p = v.model.attr("axis_p_");
  say_fit_quality(v.say, s);

  py::tuple assessment = report_module().attr("prior_assessment")(v.model, v.terms, v.strong);
  say_assessment(v.say, assessment[1]);

  say_terms(v.say, v.terms, v.term_info);
  v.std_errors = uncertainties(v.terms, v.term_info);

  v.flagged = an.attr("flag_outliers")(v.residuals, py::len(c[0]));
  v.outliers = outlier_records(ctx, c, v.residuals, v.flagged);
  say_outliers(v.say, v.outliers);
  say_strong(v.say, v.strong);

  s.total_lin = std::hypot(v.lin_x, v.lin_y);
  s.popn_lin = pysupport::float_of(population_sd(v.residuals_lin, k));
  say_comparison(v.say, s);

  return output_stage(v);
}

}  // namespace merivel
