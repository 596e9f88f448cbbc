/*
 * Converts Python objects to contiguous float64 arrays, allocates new ones, and makes the size and
 * index checks with their messages. The conversions may share memory with the caller's array,
 * whereas the new_ functions and copy_to_vector return fresh storage.
 */
#include "pysupport/arrays.hpp"

#include "core/pyformat.hpp"

#include <algorithm>
#include <vector>

namespace pysupport {

DoubleArray as_doubles(py::handle obj) { return DoubleArray(py::reinterpret_borrow<py::object>(obj)); }

// Only a zero-dimensional input is changed, into a new array of shape (1,); a matrix keeps its
// shape and is not flattened.
DoubleArray as_doubles_1d(py::handle obj) {
  DoubleArray a = as_doubles(obj);
  if (a.ndim() == 0) {
    DoubleArray one = new_vector(1);
    one.mutable_data()[0] = *a.data();
    return one;
  }
  return a;
}

// Compares total counts, not shapes: (2, 3) and (6,) pass together.
void check_same_length(const DoubleArray& c1, const DoubleArray& c2) {
  if (c1.size() == c2.size()) return;
  throw py::value_error(core::format("the two coordinates have different numbers of values ({0} and {1})",
                                     static_cast<long long>(c1.size()), static_cast<long long>(c2.size())));
}

DoubleArray new_vector(std::size_t n) { return DoubleArray(static_cast<py::ssize_t>(n)); }

DoubleArray copy_to_vector(const double* first, std::size_t n) {
  DoubleArray out = new_vector(n);
  std::copy(first, first + n, out.mutable_data());
  return out;
}

DoubleArray new_matrix(std::size_t rows, std::size_t cols) {
  return DoubleArray(std::vector<py::ssize_t>{static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(cols)});
}

ColumnMajorArray new_column_major_matrix(std::size_t rows, std::size_t cols) {
  return ColumnMajorArray(std::vector<py::ssize_t>{static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(cols)});
}

ColumnMajorArray as_column_major(py::handle obj) { return ColumnMajorArray(py::reinterpret_borrow<py::object>(obj)); }

void check_index(std::size_t index, int axis, py::ssize_t size) {
  // The sign is tested first, since a negative size cast to unsigned would become huge and let
  // nearly every index through.
  if (size < 0 || index >= static_cast<std::size_t>(size)) {
    throw py::index_error(core::format("index {0} is out of bounds for axis {1} with size {2}", index, axis, size));
  }
}

std::string shape_text(const py::ssize_t* dims, std::size_t ndim) {
  std::string s = "(";
  for (std::size_t d = 0; d < ndim; ++d) {
    if (d) s += ", ";
    s += std::to_string(dims[d]);
  }
  return s + (ndim == 1 ? ",)" : ")");
}

}  // namespace pysupport
