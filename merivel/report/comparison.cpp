// The two fits of one run side by side: coefficients, fit figures and the
// rigorous fit's iterations, from the comparison record of the run.

#include "merivel/report/comparison.hpp"

#include "core/geometry.hpp"
#include "core/html.hpp"
#include "core/pyformat.hpp"
#include "merivel/analysis/fit.hpp"
#include "merivel/report/sections.hpp"
#include "merivel/rigorous/rigorous.hpp"
#include "pysupport/arrays.hpp"
#include "pysupport/text.hpp"

#include <cmath>
#include <string>

namespace merivel {
namespace {

using pysupport::DoubleArray;

const char* const kNote =
    "<p class=\"note\">Same data, same terms, same Bayesian estimator. The first-order model applies every term as "
    "an additive correction; the rigorous model applies CA, NPAE, AN and AW (CH, NP, ME, MA in HA/Dec) as exact "
    "rotations.</p>";

// The seven headings fix the column order that coefficient_row writes: the term cell, then six
// numbers. A column added here needs a matching cell there.
const char* const kCoefficientsHead =
    "<div class=\"card\"><h3>Coefficients</h3><p class=\"note\">arcsec</p><table class=\"t\"><tr><th>Term</th>"
    "<th>First order</th><th>1-sigma</th><th>Rigorous</th><th>1-sigma</th><th>Shift</th><th>Shift / sigma</th></tr>";

// Opens a card that stays open after the fit table. The iteration table goes into the same card
// and brings the closing div.
const char* const kFitHead =
    "<div class=\"card\"><h3>Fit</h3><p class=\"note\">arcsec</p><table class=\"t\"><tr><th></th>"
    "<th>First order</th><th>Rigorous</th></tr>";

// Opens no card of its own, so it has to follow the fit table, inside the card that kFitHead
// opened.
const char* const kIterationHead =
    "<h4 style=\"margin-top:18px\">Rigorous fit, iteration by iteration</h4><p class=\"note\">Iteration 0 is the "
    "rigorous model evaluated at the first-order coefficients.</p><table class=\"t\"><tr><th>Iteration</th>"
    "<th>Total RMS</th><th>Largest step</th><th>Noise level</th><th>Prior width</th></tr>";

// Reads one array element after checking the index against the array's length, because data()[i]
// checks nothing itself. An array shorter than the term list is thus caught here and not read past
// its end.
double entry(const DoubleArray& a, std::size_t i) {
  check_index(i, 0, a.size());
  return a.data()[i];
}

// One table row; a and sa are the first-order value and sigma, b and sb the rigorous ones, all in
// arcseconds. The shift is rigorous minus first order and is measured in rigorous sigmas: a = 10,
// b = 12.5 and sb = 0.5 give a shift of +2.5000 and a ratio of +5.00.
std::string coefficient_row(py::handle term, double a, double sa, double b, double sb) {
  const double shift = b - a;
  // A sigma of exactly zero would make the division infinite or NaN, so the ratio is then shown as
  // +0.00, whatever the shift is.
  const double ratio = sb != 0.0 ? shift / sb : 0.0;
  std::string row = "<tr><td>" + escaped(term) + "</td>";
  for (const std::string& value :
       {core::format("{0:+.4f}", a), core::format("{0:.4f}", sa), core::format("{0:+.4f}", b),
        core::format("{0:.4f}", sb), core::format("{0:+.4f}", shift), core::format("{0:+.2f}", ratio)}) {
    row += "<td class=\"num\">" + value + "</td>";
  }
  return row + "</tr>";
}

// Both fits share one number format, so the two columns stay comparable. The label is escaped
// here, so callers pass plain text.
std::string fit_row(const std::string& label, const char* spec, double first_order, double rigorous) {
  return core::format("<tr><td>{0}</td><td class=\"num\">{1}</td><td class=\"num\">{2}</td></tr>",
                      core::html_escape(label), core::format_float(first_order, spec),
                      core::format_float(rigorous, spec));
}

double population_sd(py::handle residuals, std::size_t k) {
  return as_number(analysis_module().attr("population_sd")(residuals, k));
}

}  // namespace

std::string comparison_html(py::object ctx, py::object c) {
  const auto [x, y] = axis_labels(ctx);

  const py::list terms(c["terms"]);
  const std::size_t k = terms.size();
  const DoubleArray coef_lin = pysupport::as_doubles_1d(c["coef_lin"]);
  const DoubleArray coef_rig = pysupport::as_doubles_1d(c["coef_rig"]);
  const DoubleArray sig_lin = pysupport::as_doubles_1d(c["sig_lin"]);
  const DoubleArray sig_rig = pysupport::as_doubles_1d(c["sig_rig"]);
  std::string coefficients = kCoefficientsHead;
  for (std::size_t i = 0; i < k; ++i) {
    // Coefficients are held in radians and converted here. The sigmas are passed on unscaled, so
    // the record has to hold them in arcseconds already.
    coefficients += coefficient_row(terms[i], entry(coef_lin, i) * core::RAD2AS, entry(sig_lin, i),
                                    entry(coef_rig, i) * core::RAD2AS, entry(sig_rig, i));
  }
  coefficients += "</table></div>";

  const DoubleArray rms_lin = pysupport::as_doubles_1d(c["rms_lin"]);
  const DoubleArray rms_rig = pysupport::as_doubles_1d(c["rms_rig"]);
  const double lin_x = entry(rms_lin, 0), lin_y = entry(rms_lin, 1);
  const double rig_x = entry(rms_rig, 0), rig_y = entry(rms_rig, 1);
  std::string fit = kFitHead;
  fit += fit_row("RMS " + x, ".2f", lin_x, rig_x);
  fit += fit_row("RMS " + y, ".2f", lin_y, rig_y);
  // The two axis values combine as a root sum of squares: 3 and 4 give 5.00.
  fit += fit_row("Total RMS on the sky", ".2f", std::sqrt(lin_x * lin_x + lin_y * lin_y),
                 std::sqrt(rig_x * rig_x + rig_y * rig_y));
  fit += fit_row("Population SD", ".2f", population_sd(c["res_lin"], k), population_sd(c["res_rig"], k));
  // Alpha and lambda are precisions, so a larger value means a narrower width. precision_width
  // turns both into the widths shown.
  fit += fit_row("Noise level (from alpha)", ".2f", core::precision_width(as_number(c["alpha_lin"])),
                 core::precision_width(as_number(c["alpha_rig"])));
  fit += fit_row("Prior width (from lambda)", ".1f", core::precision_width(as_number(c["lambda_lin"])),
                 core::precision_width(as_number(c["lambda_rig"])));
  // Closes the table but not the card, which the iteration table still needs.
  fit += "</table>";

  std::string iterations = kIterationHead;
  for (py::handle record : c["history"]) {
    // The RMS and the step are printed as the record holds them, while alpha and lam become widths
    // first, as in the fit table. An empty history leaves just the heading row.
    iterations += core::format(
        "<tr><td class=\"num\">{0}</td><td class=\"num\">{1:.4f}</td><td class=\"num\">{2:.4f}</td>"
        "<td class=\"num\">{3:.2f}</td><td class=\"num\">{4:.1f}</td></tr>",
        number_text(record["iter"]), as_number(record["sky_rms"]), as_number(record["max_step"]),
        core::precision_width(as_number(record["alpha"])), core::precision_width(as_number(record["lam"])));
  }
  iterations += "</table></div>";

  return std::string(kNote) + "\n<div class=\"grid2\">\n" + coefficients + "\n" + fit + "\n" + iterations + "\n</div>";
}

}  // namespace merivel
