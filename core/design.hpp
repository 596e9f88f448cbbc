#pragma once
// The design columns of a term selection, free of Python: each term's two
// corrections at n positions written into column-major matrices.

#include <cstddef>

namespace core {

// One correction of a term at n positions: n values at `data`, or the one
// `value` of every position when `data` is null.
struct Correction {
  const double* data = nullptr;
  double value = 0.0;
};

// out[0..n) = the correction's values.
void copy_values(const Correction& c, std::size_t n, double* out);

// X1 column j = correction_1 of term j times cs, X2 column j = correction_2,
// for the k pairs (correction_1, correction_2) at columns[2j], columns[2j + 1];
// x1 and x2 are n x k, column-major, so each column is one straight pass.
void fill_columns(const Correction* columns, std::size_t k, const double* cs, std::size_t n, double* x1, double* x2);

}  // namespace core
