/*
 * Writes each term's correction pair into one column of each of two matrices, expanding a constant
 * correction where there is no array.
 */
#include "core/design.hpp"

#include "core/vector_clones.hpp"

#include <algorithm>

namespace core {

void copy_values(const Correction& c, std::size_t n, double* out) {
  if (c.data) {
    std::copy_n(c.data, n, out);
  } else {
    std::fill_n(out, n, c.value);
  }
}

// The restrict qualifiers promise that the outputs overlap neither each other nor the inputs.
// Choosing array or constant outside the row loop keeps that loop free of branches.
MERIVEL_VECTOR_CLONES void fill_columns(const Correction* columns, std::size_t k, const double* __restrict cs,
                                        std::size_t n, double* __restrict x1, double* __restrict x2) {
  for (std::size_t j = 0; j < k; ++j) {
    const Correction& first = columns[2 * j];
    double* __restrict out1 = x1 + j * n;
    if (first.data) {
      const double* __restrict v = first.data;
      for (std::size_t i = 0; i < n; ++i) out1[i] = v[i] * cs[i];
    } else {
      const double v = first.value;
      for (std::size_t i = 0; i < n; ++i) out1[i] = v * cs[i];
    }
    copy_values(columns[2 * j + 1], n, x2 + j * n);
  }
}

}  // namespace core
