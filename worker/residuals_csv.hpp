#pragma once
// The content of the evaluation's residuals CSV.

#include <cstddef>
#include <string>
#include <string_view>

namespace worker {

struct ResidualsTable {
  std::string_view label_1, label_2;  // the axis labels, e.g. "Az", "El"
  std::size_t n;                      // stars
  const double* coord_1;              // commanded coordinates, radians
  const double* coord_2;
  const double* rigorous;  // residual vectors, 2n values each, arcsec
  const double* first_order;
};

// The CSV text: a header of nine fields, then one row per star; UTF-8, every
// row ended by CR LF.
std::string residuals_csv(const ResidualsTable& t);

}  // namespace worker
