// The pointing results section: the fitted terms, the fit quality with its
// verdict, the correlated terms, the unusual stars, the Bayesian
// diagnostics with the prior assessment, and the technical values, all of
// the rigorous model.

#include "merivel/report/results.hpp"

#include "core/geometry.hpp"
#include "core/html.hpp"
#include "core/pyformat.hpp"
#include "merivel/analysis/fit.hpp"
#include "merivel/report/report.hpp"
#include "merivel/report/sections.hpp"
#include "merivel/rigorous/rigorous.hpp"
#include "pysupport/arrays.hpp"
#include "pysupport/pyclass.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

namespace merivel {
namespace {

using Row = std::vector<std::string>;

// The note box's own level, not the axis test's AXES_TEST_LEVEL.
constexpr double kNoteBoxLevel = 0.05;

// This note and the next go into the page unescaped, so their text has to be valid HTML as
// written.
const char* const kPairsNote =
    "<p>The data measure each of these pairs better together than separately. The pointing correction is not "
    "affected, but the separate values of such terms are uncertain: check their 1-sigma uncertainties before "
    "interpreting them physically.</p>";

// The leading asterisk explains the " *" that add_stars puts after a residual.
const char* const kStarsNote =
    "<p>* the unusual residual. These stars are ringed in red in the plots. Check each one: a bad measurement can "
    "be removed from the data file and the model fitted again; a real effect points to a missing term. Merivel "
    "never removes stars itself.</p>";

// One HTML table on one line: a header row unless every header text is
// empty, every cell's text escaped, number columns of class "num".
std::string table(const Row& header, const std::vector<Row>& rows, std::initializer_list<std::size_t> num_cols) {
  // Column numbers count from 0, so {1, 2} right-aligns the second and third columns. The header
  // is not matched against the row lengths; two empty texts, as the fit quality table passes,
  // leave the header row out. Cells are escaped here, so callers must pass plain text, or entities
  // would show up literally.
  std::string out = "<table class=\"t\">";
  if (std::any_of(header.begin(), header.end(), [](const std::string& h) { return !h.empty(); })) {
    out += "<tr>";
    for (const std::string& h : header) out += "<th>" + core::html_escape(h) + "</th>";
    out += "</tr>";
  }
  for (const Row& row : rows) {
    out += "<tr>";
    for (std::size_t i = 0; i < row.size(); ++i) {
      const bool num = std::find(num_cols.begin(), num_cols.end(), i) != num_cols.end();
      out += (num ? "<td class=\"num\">" : "<td class=\"\">") + core::html_escape(row[i]) + "</td>";
    }
    out += "</tr>";
  }
  return out + "</table>";
}

// PySequence_Contains returns -1 with a Python exception set when the test fails, and that has to
// be raised rather than read as an answer.
bool contains(py::handle container, int value) {
  const int found = PySequence_Contains(container.ptr(), py::int_(value).ptr());
  if (found < 0) throw py::error_already_set();
  return found == 1;
}

// The caption over this table promises arcsec for both number columns. The coefficients are
// converted here, but std_errors are printed as given and must already be in arcsec.
std::string fitted_terms_table(const py::list& terms, py::handle model, const py::list& std_errors) {
  const pysupport::DoubleArray coef = pysupport::as_doubles_1d(model.attr("coef_"));
  // The shortest of the three sequences sets the number of rows, as Python's zip would, so surplus
  // entries are dropped and no index runs past an end.
  const std::size_t n = std::min({terms.size(), static_cast<std::size_t>(coef.size()), std_errors.size()});
  std::vector<Row> rows;
  for (std::size_t i = 0; i < n; ++i) {
    rows.push_back({pysupport::str_of(terms[i]), core::format("{0:+.4f}", core::degrees_times_3600(coef.data()[i])),
                    core::format("{0:.4f}", as_number(std_errors[i]))});
  }
  return table({"Term", "Value", "1-sigma"}, rows, {1, 2});
}

std::string verdict(double popn, py::handle report) {
  if (popn < as_number(report.attr("FIT_EXCELLENT"))) return "<p class=\"verdict\">Excellent fit.</p>";
  if (popn < as_number(report.attr("FIT_GOOD"))) return "<p class=\"verdict\">Good fit.</p>";
  if (popn < as_number(report.attr("FIT_MODERATE"))) {
    return "<p class=\"verdict\">Moderate fit: residuals higher than ideal.</p>";
  }
  return "<p class=\"verdict warn\">WARNING: large residuals. Check the data quality or the choice of terms.</p>";
}

// Each item has to unpack into two term names and their correlation, which is shown with its sign:
// -0.973 becomes "-0.97".
void add_pairs(std::vector<std::string>& pieces, const py::list& strong) {
  if (strong.empty()) {
    pieces.push_back("<p>No strongly correlated terms.</p>");
    return;
  }
  std::vector<Row> rows;
  for (py::handle item : strong) {
    const py::list t = unpack(item, 3);
    rows.push_back(
        {pysupport::str_of(t[0]) + " vs " + pysupport::str_of(t[1]), core::format("{0:+.2f}", as_number(t[2]))});
  }
  pieces.push_back(table({"Pair", "r"}, rows, {1}));
  pieces.push_back(kPairsNote);
}

// A record's "axes" entry holds the numbers of the axes with the unusual residual, 0 for the first
// and 1 for the second. With axes (1,) and r2 = -12.3, the last cell reads "-12.30 *" and the one
// before it has no mark.
void add_stars(std::vector<std::string>& pieces, const py::list& outliers, const std::string& x, const std::string& y) {
  if (outliers.empty()) {
    pieces.push_back("<p>None: every star's residuals are in line with the others.</p>");
    return;
  }
  std::vector<Row> rows;
  for (py::handle record : outliers) {
    const py::object axes = record["axes"];
    rows.push_back({number_text(record["line"]), core::format("{0:.2f}", as_number(record["c1"])),
                    core::format("{0:.2f}", as_number(record["c2"])),
                    core::format("{0:+.2f}", as_number(record["r1"])) + (contains(axes, 0) ? " *" : ""),
                    core::format("{0:+.2f}", as_number(record["r2"])) + (contains(axes, 1) ? " *" : "")});
  }
  pieces.push_back("<p class=\"note\">arcsec; line = line number in the data file</p>");
  pieces.push_back(table({"Line", x, y, "Residual " + x, "Residual " + y}, rows, {1, 2, 3, 4}));
  pieces.push_back(kStarsNote);
}

// The phrase is escaped here because its callers insert it straight into HTML, where a "<" in the
// p-value text would otherwise start a tag.
std::string axis_test_phrase(py::handle model) {
  return core::html_escape("Brown-Forsythe test, " +
                           pysupport::str_of(analysis_module().attr("fmt_p")(model.attr("axis_p_"))));
}

// Describes the noise in one of two ways. A weighted fit shows one level per axis and returns
// early, so the single level from alpha and the advice to switch weighting on appear for
// unweighted fits alone.
void add_noise(std::vector<std::string>& pieces, py::handle model, const std::string& x, const std::string& y) {
  const pysupport::DoubleArray axis_noise = pysupport::as_doubles_1d(model.attr("axis_noise_"));
  // The reads below go through a raw pointer without a bounds check; testing index 1 covers index
  // 0 as well.
  check_index(1, 0, axis_noise.size());
  // The factor takes radians to arcsec, about 206265 per radian, so a noise of 0.00001 is shown as
  // 2.06 arcsec.
  const double s1 = axis_noise.data()[0] * core::RAD2AS;
  const double s2 = axis_noise.data()[1] * core::RAD2AS;
  if (pysupport::truthy(model.attr("axis_weighted_"))) {
    pieces.push_back(core::format(
        "<p><b>Noise level used by the fit:</b> {0:.2f} arcsec in {1}, {2:.2f} arcsec in {3}</p>", s1, x, s2, y));
    pieces.push_back("<p>Each axis is weighted by its own noise level (" + axis_test_phrase(model) +
                     "): the more precise axis counts more.</p>");
    return;
  }
  pieces.push_back(core::format("<p><b>Noise level assumed by the fit:</b> {0:.2f} arcsec (from alpha)</p>",
                                core::precision_width(as_number(model.attr("alpha_")))));
  pieces.push_back("<p>The typical size of one residual, in " + x + " or in " + y +
                   ", as estimated by the fit. It is a single value for both axes, and it sets how much weight the "
                   "data carry against the prior. It should be close to the two RMS values above.</p>");
  // The box needs a p-value strictly below the level, so 0.05 itself does not show it, and neither
  // does a value that is not a number.
  if (as_number(model.attr("axis_p_")) < kNoteBoxLevel) {
    // The settings file takes the value unquoted, in its [advanced] section.
    pieces.push_back("<p class=\"box\">NOTE: the residuals of the two axes clearly differ (" + axis_test_phrase(model) +
                     "). Either one axis is measured less precisely &ndash; then set <code>axis_weighting = on</code> "
                     "in [advanced] of the settings file so each axis is weighted by its own noise level &ndash; or "
                     "the model is missing a term in that axis: look for a pattern in the residual plots.</p>");
  }
}

// A band name gets the prefix "band-" to form the row classes band-warn and band-note of the style
// block, and an empty band leaves the class empty. The terms are escaped one by one because this
// row is built without table(), which would do it.
std::string effect_table(const py::list& terms, py::handle shrink, py::handle bands) {
  std::string out = "<table class=\"t\"><tr><th>Term</th><th>Effect</th></tr>";
  for (py::handle term : terms) {
    const std::string band = pysupport::str_of(bands[term]);
    out += core::format("<tr class=\"{0}\"><td>{1}</td><td class=\"num\">{2:.4f}</td></tr>",
                        band.empty() ? std::string() : "band-" + band, escaped(term), as_number(shrink[term]));
  }
  return out + "</table>";
}

// These are the levels of the assessment's messages, which differ from the band names: a message
// about the note band has level "amber". A level outside the three raises KeyError, so a new one
// needs an entry here and a matching style rule.
std::string level_class(py::handle level) {
  py::dict classes;
  classes["warn"] = "verdict warn";
  classes["amber"] = "verdict amber";
  classes["ok"] = "verdict";
  return pysupport::str_of(classes[level]);
}

// Alpha and lambda are printed in the model's own units, unlike the widths in arcsec derived from
// them higher up in the section.
std::string technical_values(py::handle model) {
  return core::format(
      "<p class=\"tech\">Technical values: alpha = {0:.4e}, lambda = {1:.4e} (1/rad<sup>2</sup>); hyperpriors "
      "alpha_1 = {2:.1e}, alpha_2 = {3:.2e}, lambda_1 = {4:.1e}, lambda_2 = {5:.2e}</p>",
      as_number(model.attr("alpha_")), as_number(model.attr("lambda_")), as_number(model.attr("alpha_1")),
      as_number(model.attr("alpha_2")), as_number(model.attr("lambda_1")), as_number(model.attr("lambda_2")));
}

}  // namespace

// Collects HTML fragments in page order and joins them at the end. Cards and grids are opened and
// closed by separate pieces, so whoever adds or moves a piece has to keep the div tags balanced by
// hand. The texts that table() does not handle must be escaped before they are added.
std::string pointing_results_html(py::object ctx, py::object selected_terms, py::object model, py::object std_errors,
                                  py::object residuals, py::object overall_rms_x, py::object overall_rms_y,
                                  py::object strong_corrs, py::object outliers) {
  const py::object& report = report_module();
  const py::list terms(selected_terms);
  const std::size_t k = terms.size();
  const double rms_x = as_number(overall_rms_x);
  const double rms_y = as_number(overall_rms_y);
  // The two axes combine as the root of the sum of squares: 3 and 4 arcsec give 5.
  const double total = std::sqrt(rms_x * rms_x + rms_y * rms_y);
  const double popn = as_number(analysis_module().attr("population_sd")(residuals, k));
  // This map supplies just the prior width further down. The shrinkages and gamma shown later come
  // from the map that prior_assessment returns, so they agree with its messages and bands.
  const py::object diag =
      py::module_::import("merivel.rigorous")
          .attr("diagnostics")(model, model.attr("design_"), selected_terms, py::arg("printout") = false);

  const auto [x, y] = axis_labels(ctx);
  // Materialised once: the pairs are shown here and handed on to the prior assessment.
  const py::list strong(strong_corrs);

  std::vector<std::string> pieces = {
      "<div class=\"grid\">",
      "<div class=\"card\"><h3>Fitted terms</h3>",
      "<p class=\"note\">" + pysupport::str_of(ctx.attr("mode").attr("upper")()) +
          " mode, rigorous model, arcsec, 1-sigma uncertainties</p>",
      fitted_terms_table(terms, model, py::list(std_errors)),
      "</div>",
      "<div class=\"card\"><h3>Fit quality</h3><p class=\"note\">arcsec</p>",
      table({"", ""},
            {{"RMS " + x, core::format("{0:.2f}", rms_x)},
             {"RMS " + y, core::format("{0:.2f}", rms_y)},
             {"Total RMS on the sky", core::format("{0:.2f}", total)},
             {"Population SD", core::format("{0:.2f}", popn)}},
            {1}),
      core::format("<p class=\"note\">Population SD: the total RMS allowing for the {0} fitted terms.</p>", k),
  };
  // A model without the attribute counts as converged, so the warning appears only when the
  // attribute exists and is false. The verdict follows in either case.
  if (!pysupport::truthy(pysupport::attribute_or(model, "converged_", Py_True))) {
    pieces.push_back("<p class=\"verdict warn\">WARNING: the rigorous fit had not settled after " +
                     number_text(model.attr("max_iter_")) +
                     " iterations. The results may not be reliable; check the fit convergence plot, the data and the "
                     "choice of terms.</p>");
  }
  pieces.push_back(verdict(popn, report));
  pieces.push_back("</div>");

  // The threshold is only printed here. The pairs were selected before the call, so the heading is
  // right as long as that selection used the same value.
  pieces.push_back("<div class=\"card\"><h3>Correlated terms (|r| &gt; " +
                   number_text(ctx.attr("correlation_threshold")) + ")</h3>");
  add_pairs(pieces, strong);
  pieces.push_back("</div>");

  pieces.push_back("<div class=\"card\"><h3>Stars with unusually large residuals</h3>");
  add_stars(pieces, py::list(outliers), x, y);
  pieces.push_back("</div>");
  // Closes the first grid, after the div of its last card.
  pieces.push_back("</div>");
  pieces.push_back("<hr class=\"sub\">");

  pieces.push_back("<h3 class=\"subhead\">Bayesian diagnostics</h3><div class=\"grid2\">");
  pieces.push_back("<div class=\"card\"><h4>Noise level and prior</h4>");
  add_noise(pieces, model, x, y);
  pieces.push_back(core::format("<p style=\"margin-top:14px\"><b>Prior width:</b> {0:.1f} arcsec (from lambda)</p>",
                                as_number(diag["prior_sd_as"])));
  pieces.push_back(
      "<p>How large a coefficient the prior considers plausible. It follows the size of the fitted coefficients, so "
      "on its own it does not measure regularization.</p>");
  pieces.push_back("</div>");

  // The call goes through the module attribute, so a replacement set from Python is used too. It
  // has to return the same three parts: diagnostics map, messages, and a band for every term.
  const py::tuple assessment(report.attr("prior_assessment")(model, selected_terms, strong));
  const py::object prior_diag = assessment[0];
  pieces.push_back("<div class=\"card\"><h4>Effect of the prior on each term</h4>");
  pieces.push_back(
      "<p class=\"note\">1 = the Bayesian result equals plain least squares: the data alone decide<br>0 = the result "
      "is set entirely by the prior: the data say nothing about it</p>");
  pieces.push_back(effect_table(terms, prior_diag["shrink"], assessment[2]));
  // Gamma is set against the number of terms k, so 5.98 of 6 means that the data determine almost
  // the whole model.
  pieces.push_back(
      core::format("<p>Terms determined by the data: {0:.2f} of {1}</p>", as_number(prior_diag["gamma"]), k));
  // The messages keep the order of the assessment, with undetermined directions first. They arrive
  // as plain text and are escaped here, while the level selects the paragraph's class.
  for (py::handle line : assessment[1]) {
    const py::list t = unpack(line, 2);
    pieces.push_back("<p class=\"" + level_class(t[0]) + "\">" + escaped(t[1]) + "</p>");
  }
  pieces.push_back("</div>");
  pieces.push_back("</div>");
  pieces.push_back("<hr class=\"sub\">");
  pieces.push_back(technical_values(model));

  std::string out;
  // The line feed goes before every piece except the first, so the section neither starts nor ends
  // with an added one, and an empty list would give an empty text.
  for (std::size_t i = 0; i < pieces.size(); ++i) out += (i ? "\n" : "") + pieces[i];
  return out;
}

}  // namespace merivel
