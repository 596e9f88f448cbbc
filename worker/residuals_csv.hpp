#pragma once
// The evaluation's residuals CSV.

#include "pysupport/pybind11.hpp"

#include <cstddef>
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

// Writes the CSV at path, replacing a file there whole: a header of nine
// fields, then one row per star, through the csv module's default writer
// (fields quoted only where needed, every row ended by CR LF), as UTF-8.
// The numbers are formatted here.
void write_residuals_csv(const py::object& path, const ResidualsTable& t);

}  // namespace worker
