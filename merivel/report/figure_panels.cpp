/*
 * Lays out the diagnostic figure's twelve subplots from values already worked out, then circles
 * outlying stars on the panels that plot residuals star by star. draw_panels takes one grid cell
 * at a time and passes the new axes to a drawing helper, with the per-star arrays from
 * FigureValues and the objects from FigureInputs passed on as they are. The axes come back indexed
 * by panel number, and ring_flagged_stars draws on those same axes, so it has to run after
 * draw_panels. Both work on the Matplotlib objects in place; saving and closing the figure is left
 * to the caller.
 */
#include "merivel/report/figure_panels.hpp"

#include "core/geometry.hpp"
#include "core/pyformat.hpp"
#include "pysupport/pyclass.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace merivel {
namespace {

using pysupport::DoubleArray;

// The longest term name that the figure shows whole, in characters.
constexpr Py_ssize_t kFigureNameLimit = 24;

// Copies the numbers into an array with storage of its own, so the vector may be a temporary that
// dies as soon as the call returns.
DoubleArray array_of(const std::vector<double>& values) {
  DoubleArray out = pysupport::new_vector(values.size());
  std::copy(values.begin(), values.end(), out.mutable_data());
  return out;
}

// Row and column count from 0. The projection has to be chosen here, because Matplotlib fixes the
// kind of axes when the subplot is created.
py::object cell(py::object fig, py::object grid, int row, int col, bool polar = false) {
  py::object spec = grid[py::make_tuple(row, col)];
  if (polar) return fig.attr("add_subplot")(spec, py::arg("projection") = "polar");
  return fig.attr("add_subplot")(spec);
}

// Polar axes take the angle in radians but the radius in whatever unit is plotted, hence c1 in
// radians beside deg2 in degrees. An angle outside one turn needs no wrapping here.
py::object panel_1(py::object fig, py::object grid, const FigureValues& v) {
  py::object ax = cell(fig, grid, 0, 0, true);
  const std::size_t n = static_cast<std::size_t>(v.deg2.size());
  py::object points;
  if (v.azel) {
    points = ax.attr("scatter")(v.c1, v.deg2, py::arg("c") = v.deg2, py::arg("cmap") = "viridis", py::arg("s") = 10,
                                py::arg("alpha") = 0.7);
  } else {
    // Both hemispheres on one disc: distance from the pole by |Dec|, sign by colour.
    std::vector<double> abs_dec(n);
    for (std::size_t i = 0; i < n; ++i) abs_dec[i] = std::fabs(v.deg2.data()[i]);
    // Colour limits symmetric about zero put Dec 0 at the neutral middle of the map: stars at +30
    // and -30 share a radius and differ only in colour.
    points = ax.attr("scatter")(v.c1, array_of(abs_dec), py::arg("c") = v.deg2, py::arg("cmap") = "coolwarm",
                                py::arg("vmin") = -90, py::arg("vmax") = 90, py::arg("s") = 10, py::arg("alpha") = 0.9);
  }
  // Reversed limits put 90 at the centre and 0 on the rim, so a star at 60 lies a third of the way
  // out.
  ax.attr("set_ylim")(90, 0);
  ax.attr("set_yticks")(py::make_tuple(90, 60, 30, 0));
  if (v.azel) {
    // Clockwise from the top, as on a compass: azimuth 90 degrees lies to the right.
    ax.attr("set_theta_direction")(-1);
  } else {
    // numpy.linspace(0, 2 pi, 100): i * step, the last point exactly 2 pi.
    std::vector<double> theta(100);
    for (std::size_t i = 0; i < theta.size(); ++i) theta[i] = static_cast<double>(i) * (core::kTwoPi / 99.0);
    theta.back() = core::kTwoPi;
    // Radius 0 is the rim under the reversed limits, so this dashed circle is the celestial
    // equator.
    ax.attr("plot")(array_of(theta), array_of(std::vector<double>(theta.size(), 0.0)), "k--", py::arg("alpha") = 0.3);
    py::list ticks, names;
    // One tick every 30 degrees, which is two hours: h = 3 gives pi/2 and "6h". Labels run from 0h
    // to 22h, so an hour angle of -2h appears at 22h.
    for (int h = 0; h < 12; ++h) {
      ticks.append(h * (core::kPi / 6.0));
      names.append(core::format("{0}h", 2 * h));
    }
    // Positions go first: the labels attach to the ticks already set, and the two counts must
    // agree.
    ax.attr("set_xticks")(ticks);
    ax.attr("set_xticklabels")(names);
  }
  ax.attr("set_theta_zero_location")("N");
  // The colour bar takes its map and range from the scatter, which is why both branches keep it in
  // points.
  fig.attr("colorbar")(points, py::arg("ax") = ax, py::arg("pad") = 0.1, py::arg("label") = v.labels.colour_bar);
  ax.attr("set_title")("Points distribution", py::arg("pad") = 15);
  ax.attr("grid")(true, py::arg("alpha") = 0.3);
  return ax;
}

// Four bold letters naming the sky directions on a residual panel, placed
// from its limits as they stand.
void add_directional_labels(py::object ax, bool azel) {
  // The limits are read once, so they must be final by now; changing them later would leave the
  // letters behind.
  py::tuple xl = ax.attr("get_xlim")();
  py::tuple yl = ax.attr("get_ylim")();
  const double x0 = xl[0].cast<double>(), x1 = xl[1].cast<double>();
  const double y0 = yl[0].cast<double>(), y1 = yl[1].cast<double>();
  // Here ha and va are Matplotlib's horizontal and vertical alignment; the hour-angle mode's
  // letter is in hadec.
  struct Letter {
    double x, y;
    const char* azel;
    const char* hadec;
    const char* ha;
    const char* va;
  };
  // Taking 0.9 of a limit stays inside the panel because the limits straddle zero: at -20 to 20,
  // "R" stands at (18, 0) and "L" at (-18, 0).
  const Letter letters[] = {
      {0.9 * x1, 0.0, "R", "W", "center", "bottom"},
      {0.9 * x0, 0.0, "L", "E", "center", "bottom"},
      {0.0, 0.9 * y1, "U", "N", "left", "center"},
      {0.0, 0.9 * y0, "D", "S", "left", "center"},
  };
  for (const Letter& l : letters) {
    ax.attr("text")(l.x, l.y, azel ? l.azel : l.hadec, py::arg("fontweight") = "bold", py::arg("fontsize") = 12,
                    py::arg("ha") = l.ha, py::arg("va") = l.va);
  }
}

// Panels 2 and 3: one residual against the other, with the circles of the
// total RMS and of the largest residual, on a square of their own scale.
void residual_panel(py::object ax, const DoubleArray& r1, const DoubleArray& r2, const core::ResidualSummary& s,
                    const char* colour, const std::string& title, const FigureValues& v) {
  // A null colour leaves the choice to the axes' own colour cycle.
  if (colour) {
    ax.attr("scatter")(r1, r2, py::arg("color") = colour, py::arg("alpha") = 0.5);
  } else {
    ax.attr("scatter")(r1, r2, py::arg("alpha") = 0.5);
  }
  ax.attr("axhline")(0, py::arg("color") = "r", py::arg("linestyle") = "--", py::arg("linewidth") = 1);
  ax.attr("axvline")(0, py::arg("color") = "r", py::arg("linestyle") = "--", py::arg("linewidth") = 1);
  py::object circle = py::module_::import("matplotlib.patches").attr("Circle");
  const std::pair<double, const char*> rings[] = {{s.total, "green"}, {s.largest, "red"}};
  for (const auto& [radius, ring_colour] : rings) {
    ax.attr("add_patch")(circle(py::make_tuple(0, 0), radius, py::arg("color") = ring_colour, py::arg("fill") = false,
                                py::arg("linestyle") = "--", py::arg("alpha") = 0.7));
  }
  for (const auto& [radius, ring_colour] : rings) {
    // The point on the circle at 45 degrees: a radius of 10 is labelled at about (7.07, 7.07), and
    // the offset of 5 points moves the text off the line.
    const double at = radius / std::sqrt(2.0);
    ax.attr("annotate")(core::format("{0:.1f}\"", radius), py::arg("xy") = py::make_tuple(at, at),
                        py::arg("xytext") = py::make_tuple(5, 5), py::arg("textcoords") = "offset points",
                        py::arg("color") = ring_colour);
  }
  ax.attr("set_xlabel")(v.labels.res1 + " [arcsec]");
  ax.attr("set_ylabel")(v.labels.res2 + " [arcsec]");
  ax.attr("set_title")(title);
  ax.attr("grid")(true, py::arg("linestyle") = ":", py::arg("alpha") = 0.7);
  // Explicit limits replace the autoscaled ones, and equal aspect keeps the circles round. Both
  // limits must be set before add_directional_labels reads them.
  ax.attr("set_xlim")(-s.limit, s.limit);
  ax.attr("set_ylim")(-s.limit, s.limit);
  ax.attr("set_aspect")("equal");
  add_directional_labels(ax, v.azel);
}

// x and y are paired by position, so both must hold the same stars in the same order.
void coordinate_panel(py::object ax, const DoubleArray& x, const DoubleArray& y, const char* colour,
                      const std::string& x_label, const std::string& y_label) {
  ax.attr("scatter")(x, y, py::arg("s") = 10, py::arg("alpha") = 0.7, py::arg("color") = colour);
  ax.attr("set_xlabel")(x_label + " [deg]");
  ax.attr("set_ylabel")(y_label + " [arcsec]");
  ax.attr("set_title")(y_label + " vs " + x_label);
  ax.attr("grid")(true, py::arg("alpha") = 0.3);
}

void convergence_panel(py::object ax, const FigureInputs& in) {
  // An empty history skips the curve, the first-order line and the legend, but the axes still get
  // their title and labels.
  if (pysupport::truthy(in.history)) {
    py::list iterations, rms;
    for (py::handle record : in.history) {
      iterations.append(record[py::str("iter")]);
      rms.append(record[py::str("sky_rms")]);
    }
    ax.attr("plot")(iterations, rms, py::arg("marker") = "o", py::arg("linestyle") = "-",
                    py::arg("color") = "darkorange", py::arg("label") = "rigorous fit");
    if (!in.rms_first_order.is_none()) {
      ax.attr("axhline")(in.rms_first_order, py::arg("color") = "gray", py::arg("linestyle") = "--",
                         py::arg("label") = "first-order fit");
    }
    // Ticks at the recorded iterations only, so the axis shows no fractional steps.
    ax.attr("set_xticks")(iterations);
    ax.attr("legend")(py::arg("fontsize") = 9);
  }
  ax.attr("set_title")("Fit convergence");
  ax.attr("set_xlabel")("Iteration");
  ax.attr("set_ylabel")("Total RMS [arcsec]");
  ax.attr("grid")(true, py::arg("alpha") = 0.4);
}

void histogram_panel(py::object ax, const DoubleArray& r, const char* colour, const std::string& label,
                     const std::string& coordinate) {
  // With density on, the bar areas add up to 1 and heights are not counts: 10 of 100 stars in a
  // bin 2 arcsec wide give 0.1 / 2 = 0.05.
  ax.attr("hist")(r, py::arg("bins") = 30, py::arg("alpha") = 0.7, py::arg("density") = true,
                  py::arg("color") = colour);
  // The dashed line at the mean shows how far the residuals are shifted from zero as a whole.
  const double mean = core::numpy_mean(r.data(), static_cast<std::size_t>(r.size()));
  ax.attr("axvline")(mean, py::arg("color") = "k", py::arg("linestyle") = "dashed", py::arg("linewidth") = 1);
  ax.attr("set_xlabel")(label + " [arcsec]");
  ax.attr("set_ylabel")("Density");
  ax.attr("set_title")(coordinate + " Residual distribution");
  ax.attr("grid")(true, py::arg("alpha") = 0.3);
}

// A term name as the figure shows it: a long one cut to its first
// characters and an ellipsis. The tight bounding box grows with every label,
// so one long user name would otherwise make the whole figure huge (or too
// large for Agg to draw at all); the page and the console keep the name whole.
py::str figure_name(py::handle term) {
  py::str name(term);
  // Counts code points, not bytes, so a Greek letter is one character and the cut cannot split it.
  const Py_ssize_t length = PyUnicode_GetLength(name.ptr());
  if (length < 0) throw py::error_already_set();
  if (length <= kFigureNameLimit) return name;
  // Leaves room for the ellipsis: a name of 30 characters becomes 23 plus "…", 24 in all, while
  // one of exactly 24 was already returned whole.
  PyObject* head = PyUnicode_Substring(name.ptr(), 0, kFigureNameLimit - 1);
  if (!head) throw py::error_already_set();
  // PyUnicode_Substring returns a new reference; stealing it lets the wrapper release it.
  return py::str(py::reinterpret_steal<py::object>(head) + py::str("…"));
}

void correlation_panel(py::object fig, py::object ax, const FigureInputs& in) {
  // The fixed range from -1 to 1 keeps zero correlation at the neutral middle, whatever the
  // largest value in the matrix is.
  py::object image =
      ax.attr("imshow")(in.corr, py::arg("cmap") = "coolwarm", py::arg("vmin") = -1, py::arg("vmax") = 1);
  fig.attr("colorbar")(image, py::arg("ax") = ax, py::arg("label") = "Correlation");
  py::list ticks, names;
  std::size_t j = 0;
  for (py::handle term : in.selected_terms) {
    // imshow centres cell j on the integer j, so tick j names row and column j; the terms must
    // therefore be in the matrix's order.
    ticks.append(j++);
    names.append(figure_name(term));
  }
  // Term names are the user's text: shown literally, never as mathtext
  // (a name between two "$" would otherwise change or fail the figure).
  ax.attr("set_xticks")(ticks);
  ax.attr("set_xticklabels")(names, py::arg("rotation") = 90, py::arg("parse_math") = false);
  ax.attr("set_yticks")(ticks);
  ax.attr("set_yticklabels")(names, py::arg("parse_math") = false);
  ax.attr("set_title")("Parameter correlations", py::arg("pad") = 15);
}

// The sorted distinct stars of the flags, as row positions (a negative
// index counts from the end, as numpy indexing does).
std::vector<std::size_t> flagged_stars(py::handle flagged, std::size_t n) {
  if (flagged.is_none()) return {};
  std::set<long long> indices;
  for (py::handle triple : flagged) {
    // Accepts Python and numpy integers alike; a float raises TypeError instead of being truncated
    // to some other star.
    PyObject* index = PyNumber_Index(py::object(triple[py::int_(0)]).ptr());
    if (!index) throw py::error_already_set();
    indices.insert(py::reinterpret_steal<py::object>(index).cast<long long>());
  }
  const long long size = static_cast<long long>(n);
  // A second set is needed because two different flags can name one star: with 50 stars, -1 and 49
  // both become 49.
  std::set<std::size_t> stars;
  for (long long i : indices) {
    // With 50 stars the valid range is -50 to 49; -51 or 50 raises IndexError before anything is
    // ringed.
    if (i < -size || i >= size) {
      throw py::index_error(core::format("index {0} is out of bounds for axis 0 with size {1}", i, size));
    }
    stars.insert(static_cast<std::size_t>(i < 0 ? i + size : i));
  }
  return {stars.begin(), stars.end()};
}

// Does no range check of its own: the positions must come from flagged_stars, checked against a
// size that values also has.
DoubleArray pick(const DoubleArray& values, const std::vector<std::size_t>& stars) {
  DoubleArray out = pysupport::new_vector(stars.size());
  for (std::size_t i = 0; i < stars.size(); ++i) out.mutable_data()[i] = values.data()[stars[i]];
  return out;
}

}  // namespace

// The initialisers are positional, so they must keep the order of the fields in FigureLabels.
FigureLabels figure_labels(bool azel) {
  if (azel) return {"Azimuth", "Elevation", "ΔAz", "ΔEl", "Elevation [deg]"};
  return {"Hour angle", "Declination", "ΔHA", "ΔDec", "Declination [deg]"};
}

FigurePanels draw_panels(py::object fig, py::object grid, const FigureValues& v, const FigureInputs& in) {
  const FigureLabels& l = v.labels;
  // Slot 0 stays an empty object and must not be drawn on. Panel k sits in row (k - 1) / 3 and
  // column (k - 1) % 3: panel 8 is at row 2, column 1.
  FigurePanels p;
  p[1] = panel_1(fig, grid, v);
  p[2] = cell(fig, grid, 0, 1);
  residual_panel(p[2], v.raw1, v.raw2, v.raw, "orange", "Raw Residuals (before fit): " + l.res1 + " vs " + l.res2, v);
  p[3] = cell(fig, grid, 0, 2);
  residual_panel(p[3], v.fit1, v.fit2, v.fitted, nullptr, "Fitted residuals: " + l.res1 + " vs " + l.res2, v);
  p[4] = cell(fig, grid, 1, 0);
  coordinate_panel(p[4], v.deg1, v.fit1, "blue", l.coord1, l.res1);
  p[5] = cell(fig, grid, 1, 1);
  coordinate_panel(p[5], v.deg2, v.fit1, "green", l.coord2, l.res1);
  p[6] = cell(fig, grid, 1, 2);
  convergence_panel(p[6], in);
  p[7] = cell(fig, grid, 2, 0);
  coordinate_panel(p[7], v.deg1, v.fit2, "red", l.coord1, l.res2);
  p[8] = cell(fig, grid, 2, 1);
  coordinate_panel(p[8], v.deg2, v.fit2, "purple", l.coord2, l.res2);
  p[9] = cell(fig, grid, 2, 2);
  // One point per term: magnitudes and uncertainties must have equal length and the same term
  // order, or scatter fails or pairs them wrongly.
  p[9].attr("scatter")(v.coef_magnitude, in.uncertainties, py::arg("color") = "teal", py::arg("alpha") = 0.7);
  p[9].attr("set_xlabel")("|Fitted value| [arcsec]");
  p[9].attr("set_ylabel")("Uncertainty σ [arcsec]");
  p[9].attr("set_title")("Parameter magnitude vs uncertainty");
  p[9].attr("grid")(true, py::arg("alpha") = 0.4);
  p[10] = cell(fig, grid, 3, 0);
  histogram_panel(p[10], v.fit1, "blue", l.res1, l.coord1);
  p[11] = cell(fig, grid, 3, 1);
  histogram_panel(p[11], v.fit2, "red", l.res2, l.coord2);
  p[12] = cell(fig, grid, 3, 2);
  correlation_panel(fig, p[12], in);
  return p;
}

void ring_flagged_stars(const FigurePanels& panels, const FigureValues& v, py::handle flagged) {
  const std::vector<std::size_t> stars = flagged_stars(flagged, static_cast<std::size_t>(v.fit1.size()));
  // Returning here also leaves panel 3 without a legend, which would have no entry to show.
  if (stars.empty()) return;
  // The four selections share one order of stars, so any coordinate can be paired with any
  // residual below.
  const DoubleArray f1 = pick(v.fit1, stars), f2 = pick(v.fit2, stars);
  const DoubleArray x1 = pick(v.deg1, stars), x2 = pick(v.deg2, stars);
  py::dict ring;
  ring["s"] = 120;
  // Hollow markers, larger than the points and above them in drawing order, leave the star itself
  // visible.
  ring["facecolors"] = "none";
  ring["edgecolors"] = "red";
  ring["linewidths"] = 1.5;
  ring["zorder"] = 5;
  // Only this call carries a label, so the legend has a single entry, and the shared dict stays
  // free of it for the other panels.
  panels[3].attr("scatter")(f1, f2, py::arg("label") = "unusually large residual", **ring);
  panels[3].attr("legend")(py::arg("fontsize") = 8, py::arg("loc") = "upper left");
  // Panels 4 and 5 show the first residual and 7 and 8 the second; each ring must repeat the pair
  // of arrays its panel was drawn with to land on the star.
  panels[4].attr("scatter")(x1, f1, **ring);
  panels[5].attr("scatter")(x2, f1, **ring);
  panels[7].attr("scatter")(x1, f2, **ring);
  panels[8].attr("scatter")(x2, f2, **ring);
}

}  // namespace merivel
