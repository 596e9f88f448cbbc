#pragma once
// cos(c2) for the design columns, with the values numpy.cos gives.
#include "pysupport/pybind11.hpp"

#include "pysupport/arrays.hpp"

namespace merivel::model {

// numpy.cos of every value of c2, as a new flat array of c2.size() values;
// silent for infinite and undefined coordinates.
pysupport::DoubleArray cosines(const pysupport::DoubleArray& c2);

}  // namespace merivel::model
