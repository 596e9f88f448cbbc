#pragma once
// The twelve panels of the diagnostic figure and the rings of flagged
// stars. Every number is computed beforehand (core/figure_stats); these
// functions only hand it to Matplotlib.

#include "pysupport/pybind11.hpp"

#include "core/figure_stats.hpp"
#include "pysupport/arrays.hpp"

#include <array>
#include <string>

namespace merivel {

struct FigureLabels {
  std::string coord1, coord2;  // "Azimuth", "Elevation" / "Hour angle", "Declination"
  std::string res1, res2;      // "ΔAz", "ΔEl" / "ΔHA", "ΔDec"
  std::string colour_bar;      // panel 1's colour-bar label
};
FigureLabels figure_labels(bool azel);

// What the panels show, one value per star in data-file order.
struct FigureValues {
  bool azel = true;
  FigureLabels labels;
  pysupport::DoubleArray c1, c2;          // commanded coordinates, radians
  pysupport::DoubleArray deg1, deg2;      // the same in degrees, hour angles wrapped to [-180, 180)
  pysupport::DoubleArray fit1, fit2;      // fitted residuals, arcsec
  pysupport::DoubleArray raw1, raw2;      // raw residuals, arcsec
  pysupport::DoubleArray coef_magnitude;  // |coef_|, arcsec, term order
  core::ResidualSummary fitted{}, raw{};
};

// The inputs of plot_figure that panels 6, 9 and 12 draw as given.
struct FigureInputs {
  py::handle selected_terms, uncertainties, corr, history, rms_first_order;
};

// The panels' axes, index 1 to 12 as the panels are numbered.
using FigurePanels = std::array<py::object, 13>;

// Panels 1 to 12, row by row, each in its cell of `grid` (4 x 3).
FigurePanels draw_panels(py::object fig, py::object grid, const FigureValues& v, const FigureInputs& in);

// Red rings around the stars named by the outlier flags (none: no flags) on
// panels 3, 4, 5, 7 and 8, and panel 3's legend; nothing when none is flagged.
void ring_flagged_stars(const FigurePanels& panels, const FigureValues& v, py::handle flagged);

}  // namespace merivel
