#pragma once
// What the HTML sections of the report share: numbers and texts as the page
// shows them, and the width that a precision stands for.

#include "pysupport/pybind11.hpp"

#include "pysupport/arrays.hpp"

#include <cstddef>
#include <string>

namespace merivel {

// str(value) of a number: a whole number in plain decimal, any other number
// in the shortest form that reads back as the same float.
std::string number_text(py::handle value);

// numpy's IndexError for an index past the end of one axis of an array.
using pysupport::check_index;

// str(value), escaped for the page.
std::string escaped(py::handle value);

// The standard deviation, in arcseconds, that a precision (1/rad^2) stands
// for: the square root of 1 / v, in degrees, times 3600.
double precision_width(double v);

}  // namespace merivel
