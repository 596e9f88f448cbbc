#pragma once
// What the files of the report share, and with them the run's console
// lines: numbers and texts as the outputs show them, the axis labels, the
// product line, and Python's unpacking of an item.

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

// The two axis labels of the context (ctx.labels), e.g. "Az" and "El".
struct AxisLabels {
  std::string x, y;
};
AxisLabels axis_labels(py::handle ctx);

// "<NAME> v<__version__>" of the package, read at each call.
std::string product_version();

// list(item) when it holds exactly n parts, else the interpreter's
// ValueError for `a, b, ... = item`.
py::list unpack(py::handle item, std::size_t n);

}  // namespace merivel
