/*
 * Turns the figures of a fit into the lines a user reads, sent one by one through a `say` callable
 * that takes a text and an optional colour name. run calls the steps separately as its values
 * become ready, while summary plays those from the fit quality to the comparison over values
 * handed in, so both need the same order to print the same text. FitSummary carries the figures
 * between steps and may be partly filled: the first-order totals are read only by the comparison.
 * outlier_records prints nothing; it builds the records that say_outliers lists.
 */
#include "merivel/pipeline/summary.hpp"

#include "core/geometry.hpp"
#include "core/pyformat.hpp"
#include "merivel/analysis/fit.hpp"
#include "merivel/report/sections.hpp"
#include "pysupport/arrays.hpp"
#include "pysupport/pyclass.hpp"
#include "pysupport/text.hpp"

#include <cmath>
#include <map>
#include <set>
#include <vector>

namespace merivel {
namespace {

using core::degrees;
using core::degrees_times_3600;
using pysupport::float_of;

void say_plain(py::handle say, const std::string& text) { say(py::str(text)); }

void say_in(py::handle say, const std::string& text, const char* colour) { say(py::str(text), colour); }

// The selected names, each as a message quotes it: the line still lists
// every name, and a name of megabytes shows only its beginning.
std::string selected_names(py::handle terms) {
  // An empty `out` marks the first name, which gets no separator before it.
  std::string out;
  for (py::handle name : terms) out += (out.empty() ? "" : ", ") + pysupport::capped_str(name);
  return out;
}

}  // namespace

void say_header(py::handle say, py::handle ctx, py::ssize_t stars) {
  say_in(say, product_version(), "bold");
  say_plain(say, core::format("Data: {0}  ({1} stars, {2} mode)", pysupport::str_of(ctx.attr("data_file")), stars,
                              pysupport::str_of(ctx.attr("mode").attr("upper")())));
  say_plain(say, core::format("Terms: {0}", selected_names(ctx.attr("terms"))));
}

// Reads axis_noise only when axis_weighted is true and axis_p only when it is false, so the unused
// one may hold None.
void say_fit_quality(py::handle say, const FitSummary& v) {
  say_plain(say, core::format("\nFit RMS {0}: {1:.2f} arcsec", v.x_label, v.rms_x));
  say_plain(say, core::format("Fit RMS {0}: {1:.2f} arcsec", v.y_label, v.rms_y));
  say_plain(say, core::format("Fit total RMS: {0:.2f} arcsec    Population SD: {1:.2f} arcsec", v.total, v.popn));
  if (v.axis_weighted) {
    // The two noise values are in radians: 1e-5 prints as 2.06 arcsec.
    say_plain(say,
              core::format("\nNoise level used by the fit: {0:.2f} and {1:.2f} arcsec (each axis weighted separately)",
                           degrees_times_3600(float_of(v.axis_noise[py::int_(0)])),
                           degrees_times_3600(float_of(v.axis_noise[py::int_(1)]))));
  } else {
    say_plain(say,
              core::format("\nNoise level assumed by the fit: {0:.2f} arcsec per residual (one value for both axes)",
                           core::precision_width(v.alpha)));
    const py::object& a = analysis_module();
    // This is Python's own comparison: a NaN gives false and prints no note, and None raises
    // TypeError.
    if (v.axis_p < a.attr("AXES_TEST_LEVEL")) {
      say_in(say,
             core::format("The residuals of the two axes clearly differ (Brown-Forsythe test, {0}): see the note in "
                          "the report.",
                          pysupport::str_of(a.attr("fmt_p")(v.axis_p))),
             "yellow");
    }
  }
  say_plain(say, core::format("Prior width: {0:.1f} arcsec", core::precision_width(v.lam)));
}

void say_assessment(py::handle say, py::handle lines) {
  for (py::handle line : py::iter(lines)) {
    py::object level = line[py::int_(0)];
    const std::string text = pysupport::str_of(line[py::int_(1)]);
    // Levels other than these two, including ones that are not strings, compare unequal and print
    // without colour.
    if (py::str("warn").equal(level) || py::str("amber").equal(level)) {
      say_in(say, text, "yellow");
    } else {
      say_plain(say, text);
    }
  }
}

void say_terms(py::handle say, py::handle terms, py::handle term_info) {
  say_plain(say, "\nFitted terms (arcsec):");
  for (py::handle t : py::iter(terms)) {
    py::object info = term_info[t];
    // Only the coefficient is converted, from radians (1e-4 prints as +20.6265); the uncertainty
    // is already in arcsec. A name longer than eight characters pushes its line wider and is not
    // cut.
    say_in(say,
           core::format("  {0:<8}{1:+12.4f} +/- {2:.4f}", pysupport::str_of(t),
                        degrees_times_3600(float_of(info["coefficient"])), float_of(info["uncertainty"])),
           "magenta");
  }
}

void say_outliers(py::handle say, py::handle outliers) {
  if (py::len(outliers) == 0) return;
  std::string lines;
  // The list is complete before anything is said, so a record whose line is not an integer raises
  // with no part of the message printed.
  for (py::handle record : py::iter(outliers)) {
    lines += (lines.empty() ? "" : ", ") + core::format("{0}", py::cast<long long>(record["line"]));
  }
  say_in(say, "\nStars with unusually large residuals (check them; see the report): data-file line(s) " + lines,
         "yellow");
}

void say_strong(py::handle say, py::handle strong) {
  if (py::len(strong) == 0) return;
  say_plain(say, "\nStrongly correlated terms:");
  for (py::handle pair : py::iter(strong)) {
    say_plain(say, core::format("  {0} vs {1}: {2:+.2f}", pysupport::str_of(pair[py::int_(0)]),
                                pysupport::str_of(pair[py::int_(1)]), float_of(pair[py::int_(2)])));
  }
}

void say_comparison(py::handle say, const FitSummary& v) {
  // The headings end at columns 36 and 48, where the rows' fields of 24, 12 and 12 characters end;
  // change the widths and this text together.
  say_plain(say, "\nComparison               first order    rigorous");
  say_plain(say, core::format("{0:<24}{1:12.2f}{2:12.2f}", "Fit total RMS", v.total_lin, v.total));
  say_plain(say, core::format("{0:<24}{1:12.2f}{2:12.2f}", "Population SD", v.popn_lin, v.popn));
}

void say_output_paths(py::handle say, py::handle report_path, py::handle coeff_path) {
  say_plain(say, core::format("\nReport:       {0}", pysupport::str_of(report_path)));
  say_plain(say, core::format("Coefficients: {0}", pysupport::str_of(coeff_path)));
}

// `flagged` holds (star index, axis) pairs, and `residuals` holds the first axis for all n stars,
// then the second: with n = 50, star 3 has r[3] and r[53].
py::list outlier_records(py::handle ctx, py::handle c, py::handle residuals, py::handle flagged) {
  const pysupport::DoubleArray c1 = pysupport::as_doubles_1d(c[py::int_(0)]);
  const pysupport::DoubleArray c2 = pysupport::as_doubles_1d(c[py::int_(1)]);
  const pysupport::DoubleArray r = pysupport::as_doubles_1d(residuals);
  const py::ssize_t n = c1.size();
  // Merges a star's flags and sorts them: (7, 1), (2, 0), (7, 0) become star 2 with [0] and star 7
  // with [0, 1]. Records therefore come out in index order, whatever the order of the flags.
  std::map<py::ssize_t, std::set<long long>> axes;
  for (py::handle flag : py::iter(flagged)) {
    axes[py::cast<py::ssize_t>(flag[py::int_(0)])].insert(py::cast<long long>(flag[py::int_(1)]));
  }
  const bool hadec = py::str("hadec").equal(ctx.attr("mode"));
  py::object lines = ctx.attr("data_lines");
  py::list records;
  for (const auto& [i, star_axes] : axes) {
    // The reads below go through raw pointers, so the index is checked against all three arrays
    // first. A negative index is refused, not counted from the end as Python would.
    if (i < 0 || i >= n || i >= c2.size() || n + i >= r.size()) {
      throw py::index_error(core::format("star index {0} is out of range for {1} stars", i, n));
    }
    double c1_deg = degrees(c1.data()[i]);
    // Brings an angle such as 350 degrees to -10; in other modes c1 keeps its value.
    if (hadec) c1_deg = core::wrap_180(c1_deg);
    py::dict record;
    record["line"] = lines[py::int_(i)];
    record["c1"] = c1_deg;
    record["c2"] = degrees(c2.data()[i]);
    // Residuals are passed on in the unit they came in, unlike the two angles, which change from
    // radians to degrees.
    record["r1"] = r.data()[i];
    record["r2"] = r.data()[n + i];
    py::list on;
    for (long long axis : star_axes) on.append(axis);
    record["axes"] = on;
    records.append(record);
  }
  return records;
}

void summary(py::object say, std::string x_label, std::string y_label, double rms_x, double rms_y, double total,
             double popn, py::object axis_weighted, py::object axis_noise, double alpha, double lam, py::object axis_p,
             py::object assessment, py::object terms, py::object term_info, py::object outliers, py::object strong,
             double total_lin, double popn_lin) {
  // Neither the header nor the output paths are printed from here; run says those itself.
  FitSummary v;
  v.x_label = std::move(x_label);
  v.y_label = std::move(y_label);
  v.rms_x = rms_x;
  v.rms_y = rms_y;
  v.total = total;
  v.popn = popn;
  v.axis_weighted = pysupport::truthy(axis_weighted);
  v.axis_noise = std::move(axis_noise);
  v.alpha = alpha;
  v.lam = lam;
  v.axis_p = std::move(axis_p);
  v.total_lin = total_lin;
  v.popn_lin = popn_lin;
  say_fit_quality(say, v);
  say_assessment(say, assessment);
  say_terms(say, terms, term_info);
  say_outliers(say, outliers);
  say_strong(say, strong);
  say_comparison(say, v);
}

}  // namespace merivel
