#pragma once
// The coefficient file reader of the evaluation mode.

#include "pysupport/pybind11.hpp"

namespace worker {

// read_coefficients(path): the ordered dict term name -> value in arcseconds.
// ValueError for the file's content (the faulty line named), the decoder's
// own error for bytes that are not UTF-8; an open failure passes through.
py::dict read_coefficients(py::object path);

}  // namespace worker
