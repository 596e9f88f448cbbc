// The diagnostic figure of merivel.report: plot_figure and its constants.
//
// Matplotlib is imported when the first figure is drawn, not when the
// package loads: an evaluation run imports the package but never draws, and
// Matplotlib with pyplot takes about 0.4 s to import, more than numpy,
// pandas and the package together. A fitting run pays the same either way.
// The backend Agg is selected before pyplot is imported (Debian's
// /etc/matplotlibrc names TkAgg), so no display is ever needed. The
// constants are read from the module at every call, as module globals.

#include "merivel/report/figure.hpp"

#include "core/figure_stats.hpp"
#include "core/pyformat.hpp"
#include "merivel/analysis/fit.hpp"
#include "merivel/report/figure_panels.hpp"
#include "merivel/report/report.hpp"
#include "pysupport/arrays.hpp"
#include "pysupport/lifetime.hpp"
#include "pysupport/output_file.hpp"
#include "pysupport/pyclass.hpp"

#include <algorithm>
#include <string>

namespace merivel {
namespace {

using pysupport::DoubleArray;

const py::module_& pyplot() {
  static const py::module_& plt = pysupport::kept([] {
    py::module_::import("matplotlib").attr("use")("Agg");
    return py::module_::import("matplotlib.pyplot");
  }());
  return plt;
}

// What the panels show: the fitted residuals through the analysis module's
// compute_residuals (rigorous form), the raw residuals, and everything
// derived from them.
FigureValues figure_values(py::handle ctx, py::handle data, py::handle selected_terms, py::handle model, bool azel) {
  const py::object& analysis = analysis_module();
  py::tuple columns = analysis.attr("coordinates")(data);
  const DoubleArray c1r = pysupport::as_doubles_1d(columns[0]), c2r = pysupport::as_doubles_1d(columns[1]);
  const DoubleArray c1a = pysupport::as_doubles_1d(columns[2]), c2a = pysupport::as_doubles_1d(columns[3]);
  const std::size_t n = static_cast<std::size_t>(c1r.size());
  if (static_cast<std::size_t>(c2r.size()) != n || static_cast<std::size_t>(c1a.size()) != n ||
      static_cast<std::size_t>(c2a.size()) != n) {
    throw py::value_error("the four columns of the data table have different lengths");
  }
  py::object coef = model.attr("coef_");
  const DoubleArray res = pysupport::as_doubles_1d(
      analysis.attr("compute_residuals")(ctx, coef, selected_terms, c1r, c2r, c1a, c2a, py::arg("rigorous") = true));
  if (static_cast<std::size_t>(res.size()) != 2 * n) {
    throw py::value_error(core::format("compute_residuals gave {0} residuals for {1} stars", res.size(), n));
  }

  FigureValues v;
  v.azel = azel;
  v.labels = figure_labels(azel);
  v.c1 = c1r;
  v.c2 = c2r;
  v.fit1 = pysupport::copy_to_vector(res.data(), n);
  v.fit2 = pysupport::copy_to_vector(res.data() + n, n);
  v.raw1 = pysupport::new_vector(n);
  v.raw2 = pysupport::new_vector(n);
  core::raw_residuals(n, c1r.data(), c2r.data(), c1a.data(), c2a.data(), v.raw1.mutable_data(), v.raw2.mutable_data());
  v.fitted = core::summarise_residuals(v.fit1.data(), v.fit2.data(), n);
  v.raw = core::summarise_residuals(v.raw1.data(), v.raw2.data(), n);
  v.deg1 = pysupport::new_vector(n);
  v.deg2 = pysupport::new_vector(n);
  core::angles_in_degrees(n, c1r.data(), !azel, v.deg1.mutable_data());
  core::angles_in_degrees(n, c2r.data(), false, v.deg2.mutable_data());
  const DoubleArray c = pysupport::as_doubles_1d(coef);
  v.coef_magnitude = pysupport::new_vector(static_cast<std::size_t>(c.size()));
  core::magnitudes_in_arcsec(static_cast<std::size_t>(c.size()), c.data(), v.coef_magnitude.mutable_data());
  return v;
}

std::string rms_parts(const FigureLabels& l, const core::ResidualSummary& s) {
  return core::format("{0}: {1:.2f}\", {2}: {3:.2f}\", Δtot: {4:.2f}\"", l.res1, s.rms1, l.res2, s.rms2, s.total);
}

std::string figure_title(const std::string& mode_upper, const FigureValues& v) {
  return "Pointing model analysis (" + mode_upper + ", rigorous): Raw RMS " + rms_parts(v.labels, v.raw) +
         " → Fitted RMS " + rms_parts(v.labels, v.fitted);
}

}  // namespace

py::object plot_figure(py::object ctx, py::object data, py::object selected_terms, py::object output_dir,
                       py::object uncertainties, py::object corr, py::object model, py::object history,
                       py::object rms_first_order, py::object flagged) {
  const py::object& report = report_module();
  py::object mode = ctx.attr("mode");
  const bool azel = py::str("azel").equal(mode);
  const FigureValues v = figure_values(ctx, data, selected_terms, model, azel);

  const py::module_& plt = pyplot();
  plt.attr("style").attr("use")(report.attr("PLOT_STYLE"));
  py::object fig = plt.attr("figure")(py::arg("figsize") = report.attr("PLOT_FIGSIZE"));
  const std::string mode_upper = pysupport::str_of(py::str(mode).attr("upper")());
  fig.attr("suptitle")(figure_title(mode_upper, v), py::arg("fontsize") = 15, py::arg("y") = 0.98);
  py::object grid = fig.attr("add_gridspec")(4, 3, py::arg("hspace") = 0.4, py::arg("wspace") = 0.3);
  const FigurePanels panels =
      draw_panels(fig, grid, v, FigureInputs{selected_terms, uncertainties, corr, history, rms_first_order});

  py::module_ os = py::module_::import("os");
  os.attr("makedirs")(output_dir, py::arg("exist_ok") = true);
  ring_flagged_stars(panels, v, flagged);
  // A name of this run's own: runs of one mode may share the folder, and
  // each must embed its own figure.
  py::object path =
      pysupport::create_unique_file(output_dir, "pointing_analysis_" + pysupport::str_of(mode) + ".", ".png");
  pysupport::RemovedUnlessKept made(path);
  fig.attr("savefig")(path, py::arg("dpi") = report.attr("PLOT_DPI"), py::arg("bbox_inches") = "tight");
  plt.attr("close")(fig);
  made.keep();
  return path;
}

}  // namespace merivel
