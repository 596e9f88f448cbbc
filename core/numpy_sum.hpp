#pragma once
// numpy's sum of float64 values, to the last bit, free of Python: the one
// sum behind every mean, RMS and SD of the system.
//
// numpy reduces a contiguous array in blocks of 8192 values (its reduction
// buffer) and sums each block pairwise: eight accumulators up to 128
// values, halves above that; the block sums are added in order to 0.0. A
// plain loop, or pairwise summation without the blocks, differs from it in
// the last bit for many inputs.

#include <cstddef>

namespace core {

namespace detail {

template <typename Value>
double pairwise(const Value& a, std::size_t lo, std::size_t n) {
  if (n < 8) {
    double res = 0.0;
    for (std::size_t i = 0; i < n; ++i) res += a(lo + i);
    return res;
  }
  if (n <= 128) {
    double r[8];
    for (std::size_t j = 0; j < 8; ++j) r[j] = a(lo + j);
    std::size_t i = 8;
    for (; i < n - (n % 8); i += 8) {
      for (std::size_t j = 0; j < 8; ++j) r[j] += a(lo + i + j);
    }
    double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) res += a(lo + i);
    return res;
  }
  std::size_t n2 = n / 2;
  n2 -= n2 % 8;
  return pairwise(a, lo, n2) + pairwise(a, lo + n2, n - n2);
}

}  // namespace detail

inline constexpr std::size_t kNumpyBlock = 8192;

// numpy.sum of the n values value(0), ..., value(n - 1): for sums of values
// that numpy would first compute into an array (a ** 2, a ** 2 + b ** 2).
template <typename Value>
double numpy_sum_of(std::size_t n, const Value& value) {
  double total = 0.0;
  for (std::size_t start = 0; start < n; start += kNumpyBlock) {
    const std::size_t count = n - start < kNumpyBlock ? n - start : kNumpyBlock;
    total += detail::pairwise(value, start, count);
  }
  return total;
}

// numpy.sum(a) of a contiguous vector.
double numpy_sum(const double* a, std::size_t n);

// numpy.mean(a ** 2); for n = 0 the NaN of 0.0 / 0.0, as numpy's.
double mean_of_squares(const double* a, std::size_t n);

}  // namespace core
