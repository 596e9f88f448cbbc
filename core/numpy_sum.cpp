/*
 * Feeds elements or their squares to the shared blocked sum, so squares need no temporary array.
 */
#include "core/numpy_sum.hpp"

namespace core {

double numpy_sum(const double* a, std::size_t n) {
  return numpy_sum_of(n, [a](std::size_t i) { return a[i]; });
}

double mean_of_squares(const double* a, std::size_t n) {
  return numpy_sum_of(n, [a](std::size_t i) { return a[i] * a[i]; }) / static_cast<double>(n);
}

}  // namespace core
