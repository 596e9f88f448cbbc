/*
 * Fills a new vector with the cosine of each coordinate in input order; empty input gives an empty
 * vector.
 */
#include "merivel/model/cosines.hpp"

#include "pysupport/npmath.hpp"

namespace merivel::model {

pysupport::DoubleArray cosines(const pysupport::DoubleArray& c2) {
  const auto n = static_cast<std::size_t>(c2.size());
  pysupport::DoubleArray out = pysupport::new_vector(n);
  pysupport::npmath::cos(c2.data(), out.mutable_data(), n);
  return out;
}

}  // namespace merivel::model
